#pragma once

// The caches one recalculation run shares between all its calculations. The topology stores hold
// still for the whole run (only bandwidth state changes), so shortest-path runs share one compiled
// view per flooding domain (with its constraint tables and its copy of the bandwidth state, which
// every write_unreserved of the run updates) and reachability checks share one run per source and
// domain. Each cache is the one in force from its construction to its destruction, so a run makes
// exactly one.
// Constrained runs that read only what holds still are shared by their key.

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "path/endpoints_reachability.h"
#include "path/spf_domain.h"
#include "path/spf_run.h"
#include "policy/disjoint_groups.h"
#include "topology/stores.h"

namespace qv {

// What a constrained shortest-path run depends on besides the stores: the topology (id and the
// object, as the compiled views tell them apart), the headend, the flooding domain, the endpoint's
// multi-topology id, the exclusions and the candidate-path fields the run reads. The endpoint
// itself only chooses the domain.
struct ConstrainedRunKey {
  i32 topology_id = 0;
  const Topology* topology = nullptr;
  std::string headend;
  SpfDomain domain = SpfDomain::kL2;
  std::optional<i32> mt_id;
  std::vector<std::string> excluded_addresses;
  std::vector<std::string> excluded_nodes;
  std::optional<bool> rsvp_te;
  std::optional<i32> setup_priority;
  std::optional<std::string> metric;
  std::optional<i32> multipath_limit;
  std::optional<i64> bandwidth;
  std::optional<std::string> bandwidth_type;
  std::optional<std::string> include_constraint;
  std::optional<std::vector<std::string>> include_affinity_list;
  std::optional<std::string> include_affinity_value;
  std::optional<std::vector<std::string>> exclude_affinity_list;
  std::optional<std::string> exclude_affinity_value;
  std::optional<std::vector<i64>> include_srlg_list;
  std::optional<std::vector<i64>> exclude_srlg_list;
  auto operator<=>(const ConstrainedRunKey&) const = default;
  bool operator==(const ConstrainedRunKey&) const = default;
};

// Constrained runs of one recalculation run by what they depend on. Runs that read state which
// changes during the run (bandwidth, disjoint-group usage) or that printed a diagnostic are never
// kept. `computed` counts the constrained runs made through the memo's callers, `memoised` those
// served from it, `plain` those taken from the SPF cache's plain runs, `ahead` the plain runs made
// for them ahead of the SPF cache's miss.
struct ConstrainedRunMemo {
  bool enabled = true;
  std::map<ConstrainedRunKey, std::shared_ptr<const SpfRun>> runs;
  u64 computed = 0;
  u64 memoised = 0;
  u64 plain = 0;
  u64 ahead = 0;
};

struct RunCaches {
  CompiledViewCache compiled_views;
  ReachabilityMemo reachability;
  // Who recorded what in the run's disjoint-group tables, which are emptied with every run.
  DisjointUsageLedger disjoint_usage;
  ConstrainedRunMemo constrained_runs;
};

}  // namespace qv
