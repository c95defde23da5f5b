#include "bandwidth/preemption.h"

#include "bandwidth/release.h"
#include "bandwidth/reservation.h"

namespace qv {

bool provision_bandwidth(const std::string& policy_name,
                         const std::map<std::string, Policy>& policies,
                         const std::optional<std::vector<PathChunk>>& path_chunks,
                         const std::optional<EndpointDict>& endpoint,
                         const CandidatePath& candidate_path, std::string_view, std::string_view,
                         TopologyDatabase& topologies, EpeTopology& epe_topology,
                         std::vector<std::string>& kicked_policies, LogSink& log, bool debug) {
  Reservation r = reserve_bandwidth(policy_name, path_chunks, endpoint, candidate_path, topologies,
                                    epe_topology, log, debug);
  if (!r.ok) {
    kick_policy(policy_name, path_chunks, endpoint, candidate_path, topologies, epe_topology, log,
                debug);
    return false;
  }
  for (const auto& name : r.policies_to_kick) {
    kicked_policies.push_back(name);
    kick_policy_before_recalculation(name, policies, topologies, epe_topology, log, debug);
    kick_policy(name, path_chunks, endpoint, candidate_path, topologies, epe_topology, log, debug);
  }
  return true;
}

}  // namespace qv
