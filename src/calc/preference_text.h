#pragma once

// How debug lines name a candidate path.

#include <string>

#include "policy/candidate_path.h"

namespace qv {

// The candidate path's `path_preference` in decimal, or "none" when it has none.
std::string preference_text(const CandidatePath& candidate_path);

}  // namespace qv
