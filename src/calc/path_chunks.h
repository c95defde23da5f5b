#pragma once

// An explicit candidate path whose endpoint lies outside the headend's topology: cut into
// per-topology pieces, each piece resolved on its own (egress-peer hop, one headend, or anycast),
// and the pieces assembled into one set of segment lists, path chunks and metric.

#include <optional>
#include <vector>

#include "calc/candidate_path_run.h"
#include "calc/sid_structure.h"
#include "policy/candidate_path.h"
#include "policy/working.h"

namespace qv {

// Discovers the pieces, then resolves them. On failure the candidate path carries the reason and
// nothing is returned.
std::optional<ComputedPath> calculate_multi_topology_path(CandidatePathRun& run,
                                                          CandidatePath& candidate_path);

// Resolves discovered pieces in order. On success the working copy gets `path_chunks`,
// `endpoint_dict` (the last chunk's, when there is one) and `aggregate_metric`; the merged segment
// lists are returned for the finishing steps.
std::optional<ComputedPath> resolve_path_pieces(CandidatePathRun& run,
                                                CandidatePath& candidate_path,
                                                const std::vector<EpChunk>& pieces);

}  // namespace qv
