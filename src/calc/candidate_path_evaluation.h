#pragma once

// One candidate path of an SR-TE policy, from its configuration to a computed path handed to the
// finishing steps.

#include <optional>

#include "calc/candidate_path_run.h"
#include "policy/candidate_path.h"

namespace qv {

// Returns the path when the candidate path succeeded. Otherwise it was skipped (no reason) or
// failed (its reason set).
std::optional<ComputedPath> evaluate_candidate_path(CandidatePathRun& run,
                                                    CandidatePath& candidate_path);

}  // namespace qv
