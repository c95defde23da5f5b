#pragma once

// What the evaluation of one candidate path works with and what a computed path hands on: to the
// finishing steps, and once the candidate path succeeds, to the disjoint-group recording and the
// labeled-unicast next hop.

#include <map>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "calc/route_key.h"
#include "common/ints.h"
#include "policy/disjoint_groups.h"
#include "policy/policy.h"
#include "policy/sid_list.h"
#include "policy/working.h"

namespace qv {

// One calculation's view while it evaluates a candidate path of its working copy.
struct CandidatePathRun {
  const std::string& name;
  Policy& policy;  // the working copy
  const std::map<std::string, Policy>& policies;
  const HeadendStruct& headend;
  CalcContext& ctx;
  std::vector<std::string>& kicked_policies;
  bool debug;
};

// The links of one chosen path towards one endpoint, recorded only once its candidate path
// succeeds.
struct PendingUsage {
  i32 topology_id = 0;
  std::string headend;
  std::string endpoint;
  std::vector<LinkUsage> links;
  bool operator==(const PendingUsage&) const = default;
};

// A computed path on its way to the finishing steps.
struct ComputedPath {
  std::vector<SidList> sid_lists;
  HeadendSids headend_sids;
  std::vector<PendingUsage> usages;
  bool operator==(const ComputedPath&) const = default;
};

// The three finishing variants; the multi-topology one speaks of "explicit" too.
enum class PathVariant { kDynamic, kExplicit, kMultiTopology };

}  // namespace qv
