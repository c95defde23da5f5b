#pragma once

// The end of a computed candidate path: EPE label, segment lists into the policy, MSD check,
// bandwidth, success.

#include <vector>

#include "calc/candidate_path_run.h"
#include "policy/candidate_path.h"
#include "policy/sid_list.h"

namespace qv {

// Returns true when the candidate path succeeded; otherwise it carries its reason. The working
// copy keeps the lists stored before a failure.
bool finish_candidate_path(CandidatePathRun& run, CandidatePath& candidate_path,
                           std::vector<SidList> sid_lists, PathVariant variant);

// A list exceeds a present MSD when it holds more SIDs; a negative MSD is exceeded by every list.
bool exceeds_msd(const SidList& list, i32 msd);

}  // namespace qv
