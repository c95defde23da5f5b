#pragma once

// Endpoint candidates of an address within one topology, as seen from a headend: the IGP nodes
// that advertise the address as a prefix, or else the egress routers with a BGP egress peering
// towards it. The null address ("0.0.0.0" or "::") stands for any configured egress peer that
// meets the candidate path's constraints. Addresses are compared as exact texts, never parsed.

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// Node candidates in prefix-list order when the headend's prefix table holds the address;
// otherwise egress-peer candidates, every BGP-LS one before every BGP-LU one. In RSVP-TE mode
// (cp.rsvp_te true) only IPv4 node candidates, with prefix_sid 0. Empty when nothing qualifies.
// The reachability checks share their runs through the active ReachabilityMemo, or within the
// call when none is active.
std::vector<EndpointDict> get_endpoint_list_by_ip(const std::optional<HeadendStruct>& headend,
                                                  i32 topology_id,
                                                  const std::optional<std::string>& ip,
                                                  const TopologyDatabase& topologies,
                                                  const EpeTopology& epe_topology,
                                                  const CandidatePath& cp);

// Egress-peer candidates of the null address: for every configured egress peer of the address
// family that passes the constraints, one per BGP-LS link and per BGP-LU route reaching it.
// Needs a bandwidth other than 0 or a non-empty include_affinity_list to choose the exit by.
std::vector<EndpointDict> resolve_null_endpoints(const std::optional<HeadendStruct>& headend,
                                                 i32 topology_id,
                                                 const std::optional<std::string>& ip,
                                                 const TopologyDatabase& topologies,
                                                 const EpeTopology& epe_topology,
                                                 const CandidatePath& cp);

}  // namespace qv
