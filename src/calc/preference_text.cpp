/*
 * Renders a candidate path's preference as text for debug lines.
 */
#include "calc/preference_text.h"

namespace qv {

std::string preference_text(const CandidatePath& candidate_path) {
  return candidate_path.path_preference ? std::to_string(*candidate_path.path_preference) : "none";
}

}  // namespace qv
