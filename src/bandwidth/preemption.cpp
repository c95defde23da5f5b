#include "bandwidth/preemption.h"

#include "bandwidth/release.h"
#include "bandwidth/reservation.h"

namespace qv {

bool provision_bandwidth(const std::string& policy_name,
                         const std::map<std::string, Policy>& policies,
                         const std::optional<std::vector<PathChunk>>& path_chunks,
                         const std::optional<EndpointDict>& endpoint,
                         const CandidatePath& candidate_path, std::string_view path_kind,
                         std::string_view preference, TopologyDatabase& topologies,
                         EpeTopology& epe_topology, std::vector<std::string>& kicked_policies,
                         LogSink& log, bool debug) {
  if (!candidate_path.bandwidth || *candidate_path.bandwidth <= 0) return true;
  auto line = [&](const char* text, std::string_view kicked = {}) {
    send_debug(
        log,
        [&] {
          return fill(text, {policy_name, path_kind, preference, kicked});
        },
        debug);
  };
  line("Policy {}: {} candidate path {} - reserving bandwidth");
  Reservation r = reserve_bandwidth(policy_name, path_chunks, endpoint, candidate_path, topologies,
                                    epe_topology, log, debug);
  if (!r.ok) {
    // Nobody is kicked for a reservation that did not hold; only its own share goes back.
    line("Policy {}: {} candidate path {} - bandwidth provisioning failed");
    kick_policy(policy_name, path_chunks, endpoint, candidate_path, topologies, epe_topology, log,
                debug);
    return false;
  }
  for (const auto& name : r.policies_to_kick) {
    kicked_policies.push_back(name);
    line("Policy {}: {} candidate path {} - after reserving bandwidth, kicking policy {}", name);
    // The victim gives back exactly what it holds, along its own path; the kick along this path
    // then finds it no longer listed.
    kick_policy_before_recalculation(name, policies, topologies, epe_topology, log, debug);
    kick_policy(name, path_chunks, endpoint, candidate_path, topologies, epe_topology, log, debug);
  }
  return true;
}

}  // namespace qv
