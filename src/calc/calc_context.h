#pragma once

// What one policy calculation is lent by the run: the stores, the run's tables and caches, the
// clock that stamps its times, the sink of its log lines and what sends the due keepalive.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calc/record_limit.h"
#include "common/clock.h"
#include "common/ints.h"
#include "common/log_sink.h"
#include "path/run_caches.h"
#include "policy/working.h"
#include "topology/sr_policy.h"
#include "topology/stores.h"

namespace qv {

using MultiTopologyNodes = std::map<std::string, std::vector<i32>>;    // router id to topology ids
using SampledPolicies = std::map<std::string, std::vector<SrPolicy>>;  // router id to SR policies

struct CalcContext {
  TopologyDatabase& topology_database;
  EpeTopology& epe_database;
  const MultiTopologyNodes& multi_topology_nodes;
  const SampledPolicies& sampled_policies;
  SpfCacheTable& spf_cache;
  DisjointGroupTable& disjoint_groups;
  MeshDisjointGroupTable& mesh_disjoint_groups;
  RunCaches& caches;
  Clock& clock;
  LogSink& log;
  std::size_t record_limit = kPolicyRecordLimit;  // of an UpdatePolicy record, in bytes
  // Sends the engine's keepalive when one is due; a long calculation calls it between its steps.
  std::function<void()> keepalive = {};
};

}  // namespace qv
