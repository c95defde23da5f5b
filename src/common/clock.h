#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/ints.h"

namespace qv {

// The clock readings the engine loop needs; tests substitute a fake.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the UNIX epoch from the wall clock: the time base of all scheduling.
  virtual u64 wall_ms() = 0;
  // Whole UTC UNIX seconds (keepalive).
  virtual i64 utc_seconds() = 0;
  // The current local time, formatted as format_local_time does.
  virtual std::string local_time_text() = 0;
  // Monotonic reading, only for measuring how long something took.
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
};

// Milliseconds since the UNIX epoch, truncated; stops the process with "Time went backwards" when
// the wall clock reads earlier than the epoch.
u64 get_current_time_ms();

class SystemClock : public Clock {
 public:
  // before_stop runs before the process stops on a clock before the epoch (e.g. to deliver what
  // was already published).
  explicit SystemClock(std::function<void()> before_stop = {});

  u64 wall_ms() override;
  i64 utc_seconds() override;
  std::string local_time_text() override;
  std::chrono::steady_clock::time_point monotonic() override;

 private:
  std::function<void()> before_stop_;
};

}  // namespace qv
