#pragma once

// Giving back the bandwidth a policy holds.

#include <map>
#include <string>

#include "engine/bus.h"
#include "policy/policy.h"
#include "topology/stores.h"

namespace qv {

// Releases the reservations of the stored policy of that name along its own stored path, when its
// last calculation succeeded; otherwise does nothing. The policy stays in `policies`.
void kick_policy_before_recalculation(const std::string& policy_name,
                                      const std::map<std::string, Policy>& policies,
                                      TopologyDatabase& topologies, EpeTopology& epe_topology,
                                      Bus& producer, bool debug);

}  // namespace qv
