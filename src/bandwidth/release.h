#pragma once

// Giving back the bandwidth a policy holds.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/path_chunk.h"
#include "policy/policy.h"
#include "topology/stores.h"

namespace qv {

// Releases the named policy's reservation along the given path at the candidate path's hold
// priority.
void kick_policy(const std::string& policy_name,
                 const std::optional<std::vector<PathChunk>>& path_chunks,
                 const std::optional<EndpointDict>& endpoint, const CandidatePath& candidate_path,
                 TopologyDatabase& topologies, EpeTopology& epe_topology, LogSink& log, bool debug);

// Releases the reservations of the stored policy of that name along its own stored path, when its
// last calculation succeeded; otherwise does nothing. The policy stays in `policies`.
void kick_policy_before_recalculation(const std::string& policy_name,
                                      const std::map<std::string, Policy>& policies,
                                      TopologyDatabase& topologies, EpeTopology& epe_topology,
                                      LogSink& log, bool debug);

}  // namespace qv
