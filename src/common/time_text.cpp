/*
 * Turns a system-clock reading into local text, epoch milliseconds or UNIX seconds, flooring
 * towards the past with std::chrono.
 */
#include "common/time_text.h"

#include <cstdio>
#include <ctime>

namespace qv {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace

std::string format_local_time(WallTime t) {
  auto whole = floor<seconds>(t);
  // The remainder after flooring stays in 0..999 ms even before the epoch: 1.5 s before it floors
  // to -2 s, leaving 500 ms.
  auto ms = duration_cast<milliseconds>(t - whole).count();
  std::time_t secs = static_cast<std::time_t>(whole.time_since_epoch().count());
  // Re-read TZ on every call so that a changed zone takes effect.
  tzset();
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  // The date part is 19 characters for a four-digit year, so the ".mmm" suffix fits in what
  // remains of the buffer.
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
  return buf;
}

std::optional<u64> millis_since_epoch(WallTime t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<u64>(duration_cast<milliseconds>(since).count());
}

i64 unix_seconds(WallTime t) {
  return static_cast<i64>(floor<seconds>(t).time_since_epoch().count());
}

}  // namespace qv
