#pragma once

// Egress-peer candidates of an EPE-only policy: every labelled way from an egress router to the
// peer address (a BGP-LS egress link with a peer-node SID, or a labeled-unicast route with one
// label) whose router has that peer configured and admitted by the candidate path.

#include <optional>
#include <string>
#include <vector>

#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "topology/stores.h"

namespace qv {

// Candidates of a peer address, every BGP-LS one before every BGP-LU one, each group in
// ascending router id and then list order. The null address ("0.0.0.0" or "::") asks for every
// suitable peer of its family. Empty when the address is absent or nothing qualifies.
std::vector<EndpointDict> get_epe_only_endpoint_list_by_ip(
    const std::optional<std::string>& endpoint, const EpeTopology& epe_topology,
    const CandidatePath& candidate_path);

// Candidates of a null address, ordered by router, then configured peer, then BGP-LS before
// BGP-LU.
std::vector<EndpointDict> resolve_epe_only_null_endpoints(
    const std::optional<std::string>& endpoint, const EpeTopology& epe_topology,
    const CandidatePath& candidate_path);

}  // namespace qv
