#pragma once

// Strict IPv4 explicit routes of RSVP-TE candidate paths inside one topology: the path towards
// each endpoint candidate, walked back from the endpoint over single predecessors, and the choice
// of the best candidate.

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/disjoint_groups.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// A walk of more hops than this is a loop or a path no RSVP-TE headend would signal.
inline constexpr int kMaxEroHops = 255;

// The route towards one endpoint candidate, and the links it uses in walk order (endpoint first),
// listed only for candidate paths with `disjoint`.
struct ResolvedEro {
  RsvpEroDict dict;
  std::vector<LinkUsage> links;
};

// Resolves the route towards `endpoint_dict`: a constrained shortest path for `path_option`
// "dynamic" (no SPF cache; avoiding what the disjoint-group tables hold), an explicit path for any
// other option, nothing without headend or option. Records nothing: only the route a calculation
// finally keeps is recorded, after it succeeds.
ResolvedEro resolve_rsvp_ero(const std::optional<HeadendStruct>& headend, i32 topology_id,
                             const EndpointDict& endpoint_dict, const TopologyDatabase& topologies,
                             const CandidatePath& candidate_path,
                             const DisjointGroupTable* disjoint_groups,
                             const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log,
                             bool debug);

// The result of resolving every candidate: the best success (the first, unless a later one has a
// strictly lower metric), else the first failure; all absent for an empty list.
struct RsvpEroChoice {
  std::optional<RsvpEroDict> dict;
  std::optional<EndpointDict> endpoint;
  std::vector<LinkUsage> links;  // of the chosen success
};

RsvpEroChoice get_rsvp_ero_dict(const std::optional<HeadendStruct>& headend, i32 topology_id,
                                const std::vector<EndpointDict>& endpoint_list,
                                const TopologyDatabase& topologies,
                                const CandidatePath& candidate_path,
                                const DisjointGroupTable* disjoint_groups,
                                const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log,
                                bool debug);

// A route a successful candidate path keeps: recorded for the disjoint groups, as its policy's,
// once the candidate path succeeded.
struct KeptRoute {
  i32 topology_id = 0;
  std::string headend;
  std::string endpoint;
  std::vector<LinkUsage> links;
};

// The chunk of a route resolved in one topology from one headend.
PathChunk rsvp_path_chunk(i32 topology_id, const std::string& protocol, const std::string& headend,
                          const RsvpEroDict& dict, const EndpointDict& endpoint);

}  // namespace qv
