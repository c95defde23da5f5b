#pragma once

// The resources a calculated path holds bandwidth on, visited in one fixed order: the IGP links of
// its per-topology chunks, the egress peers of its egress hops with their bandwidth groups, and the
// egress peer of an egress-peer endpoint. Reservation and release share this walk and differ only
// in the action per resource, in their lines and in whether a failure ends the walk.

#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "policy/endpoint_dict.h"
#include "policy/path_chunk.h"
#include "topology/stores.h"

namespace qv {

// How the walk reached an egress peer; the peer failure lines of a reservation name a different
// address for each.
enum class PeerReach { kByAddress, kGroupFromChunk, kGroupFromEndpoint };

// What one walk does with each resource it reaches the first time in the call.
class ResourceActions {
 public:
  virtual ~ResourceActions() = default;
  // False fails the resource.
  virtual bool on_link(IgpLink& link) = 0;
  // `address` is the peer address the walk looked for: the chunk's or the endpoint's.
  virtual bool on_peer(ConfiguredEgressPeer& peer, const std::string& address, PeerReach reach) = 0;
};

// The lines in which the two walks differ; each holds "{}" where its one value goes.
struct WalkTexts {
  const char* isis_topology;
  const char* ospf_topology;
  const char* current_hop;
  const char* isis_hop_not_in_links;
  const char* link;
  const char* egress_peer;
  const char* no_chunk_remote_ip;  // its value is the policy name
};

extern const WalkTexts kReservingTexts;
extern const WalkTexts kKickingTexts;

// Walks the path and hands each resource to `actions` once per call, however often the path
// reaches it; a repeated hop or resource gets only the line that announces it. With
// `stop_on_failure` a missing egress piece or a failed resource ends the walk with false;
// otherwise the walk goes on with the next chunk and answers true.
bool walk_resources(const std::string& policy_name,
                    const std::optional<std::vector<PathChunk>>& path_chunks,
                    const std::optional<EndpointDict>& endpoint, TopologyDatabase& topologies,
                    EpeTopology& epe_topology, const WalkTexts& texts, bool stop_on_failure,
                    ResourceActions& actions, LogSink& log, bool debug);

}  // namespace qv
