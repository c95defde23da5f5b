#pragma once

// The loose and strict hops of an explicit path that may leave its topology: where each hop
// starts and ends, in which topology, protocol and level, and for an egress peering the label that
// steers to the peer. Reads the stores only.

#include <optional>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "common/ints.h"
#include "policy/candidate_path.h"
#include "policy/path_chunk.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// The node candidates of `ip`, first in the current topology and, when it has none, in another
// topology that every current router also belongs to (multi_topology_nodes, stored order).
// Absent when the hop is ambiguous (levels, MT-IDs or candidates of the current nodes differ;
// a line on stdout says which), leads to an egress peer, or resolves nowhere. An empty list of
// current nodes answers absent.
std::optional<LooseEpResult> process_loose_ep_index(const std::vector<std::string>& current_nodes,
                                                    const std::string& protocol, i32 topology_id,
                                                    const std::string& level, const std::string& ip,
                                                    const TopologyDatabase& topologies,
                                                    const EpeTopology& epe_topology,
                                                    const MultiTopologyNodes& multi_topology_nodes,
                                                    const CandidatePath& candidate_path);

// The one link from `current_node` whose far end has address `ip`: from a BGP router ("bgp") into
// its IGP, else in the current topology, then in the router's other topologies; last over an
// egress peering. Absent when no link passes the metric, "L1" and constraint tests.
std::optional<StrictEpResult> process_strict_ep_index(
    const std::string& current_node, const std::string& protocol, i32 topology_id,
    const std::string& level, const std::string& ip, const TopologyDatabase& topologies,
    const EpeTopology& epe_topology, const MultiTopologyNodes& multi_topology_nodes,
    const CandidatePath& candidate_path);

// The egress endpoint of an egress-peer hop; absent for an IGP hop or an af other than exactly
// "ipv4" or "ipv6".
std::optional<EpeEndpoint> create_epe_endpoint(const StrictEpResult& result, const std::string& af);

}  // namespace qv
