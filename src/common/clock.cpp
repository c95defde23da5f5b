/*
 * Reads the system wall clock for scheduling and stops the process when it reads before the epoch;
 * SystemClock first runs its optional before_stop callback. Steady-clock readings serve only to
 * measure durations.
 */
#include "common/clock.h"

#include <utility>

#include "common/fatal.h"
#include "common/time_text.h"

namespace qv {

namespace {

constexpr const char* kTimeWentBackwards = "Time went backwards";

}  // namespace

u64 get_current_time_ms() {
  auto ms = millis_since_epoch(std::chrono::system_clock::now());
  if (!ms) fatal(kTimeWentBackwards);
  return *ms;
}

SystemClock::SystemClock(std::function<void()> before_stop)
    : before_stop_(std::move(before_stop)) {}

u64 SystemClock::wall_ms() {
  auto ms = millis_since_epoch(std::chrono::system_clock::now());
  if (!ms) {
    // The callback must run first, because fatal exits the process and nothing after it runs.
    if (before_stop_) before_stop_();
    fatal(kTimeWentBackwards);
  }
  return *ms;
}

i64 SystemClock::utc_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

std::string SystemClock::local_time_text() {
  return format_local_time(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::monotonic() {
  return std::chrono::steady_clock::now();
}

}  // namespace qv
