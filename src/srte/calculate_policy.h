#pragma once

// Entry point of the calculation of one policy, called by the recalculation run.

#include <map>
#include <string>
#include <vector>

#include "common/ints.h"
#include "engine/bus.h"
#include "policy/policy.h"
#include "policy/working.h"
#include "topology/sr_policy.h"
#include "topology/stores.h"

namespace qv {

// What one calculation tells the run: whether the policy succeeded, and the names of the
// policies whose bandwidth it took, in the order taken (repetitions kept).
struct PolicyCalculation {
  bool success = false;
  std::vector<std::string> kicked_policies;
  bool operator==(const PolicyCalculation&) const = default;
};

// Calculates the named policy and stores the result back into `policies` under its name. Never
// fails as a function: a failure is written into the policy and reported by `success`.
PolicyCalculation calculate_policy(const std::string& name,
                                   std::map<std::string, Policy>& policies,
                                   TopologyDatabase& topology_database, EpeTopology& epe_database,
                                   const std::map<std::string, std::vector<i32>>& multi_topology_nodes,
                                   SpfCacheTable& spf_cache, DisjointGroupTable& disjoint_groups,
                                   MeshDisjointGroupTable& mesh_disjoint_groups,
                                   const std::map<std::string, std::vector<SrPolicy>>& sampled_policies,
                                   Bus& producer, bool debug);

}  // namespace qv
