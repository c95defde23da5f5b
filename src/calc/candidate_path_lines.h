#pragma once

// Debug lines and failures of one candidate path: every line names the policy, then the candidate
// path by its preference, then the line's own values.

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "calc/candidate_path_run.h"
#include "calc/preference_text.h"
#include "common/log_sink.h"
#include "policy/candidate_path.h"

namespace qv {

template <class... Extra>
void cp_line(const CandidatePathRun& run, const CandidatePath& cp, const char* pattern,
             const Extra&... extra) {
  send_debug(
      run.ctx.log,
      [&] {
        const std::string preference = preference_text(cp);
        return fill(pattern, {std::string_view(run.name), std::string_view(preference),
                              std::string_view(extra)...});
      },
      run.debug);
}

inline void fail_candidate_path(CandidatePath& cp, std::optional<std::string> reason) {
  cp.success = false;
  cp.reason_failed = std::move(reason);
}

inline i64 add_saturating(i64 a, i64 b) {
  i64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<i64>::max() : std::numeric_limits<i64>::min();
  }
  return sum;
}

}  // namespace qv
