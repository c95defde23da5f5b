#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/ints.h"

namespace qv {

using WallTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DD HH:MM:SS.mmm" in the local time zone (TZ honoured); milliseconds truncated.
std::string format_local_time(WallTime t);

// Whole milliseconds since the UNIX epoch (truncated), or nothing for a reading before the epoch.
std::optional<u64> millis_since_epoch(WallTime t);

// Whole UTC UNIX seconds; the fraction is dropped (towards the past).
i64 unix_seconds(WallTime t);

}  // namespace qv
