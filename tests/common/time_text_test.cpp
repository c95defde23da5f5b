/*
 * Checks that local-time formatting follows the TZ environment variable and cuts to milliseconds,
 * and that the epoch conversions cut toward the earlier instant. The LocalTime fixture saves TZ
 * before each test and puts it back afterwards, so the zones set here do not leak into other
 * tests. As the negative cases show, one millisecond before the epoch formats as 23:59:59.999 and
 * gives -1 seconds, while a negative millisecond count gives no value at all.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

using namespace std::chrono;

// Records whether TZ was set and its text, because TearDown must tell an unset variable apart from
// a set one in order to restore it exactly.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    had_ = tz != nullptr;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library read the restored TZ again, so later tests in the process see the
    // original zone rather than the last case's.
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(LocalTime, FormatsWithTruncatedMillisecondsInTheZoneOfTz) {
  // 2024-05-01 13:45:12.345999 UTC
  WallTime t{seconds(1714571112) + microseconds(345999)};
  struct Case {
    const char* tz;
    const char* text;
  } cases[] = {
      {"UTC0", "2024-05-01 13:45:12.345"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-05-01 15:45:12.345"},
      {"<-0530>5:30", "2024-05-01 08:15:12.345"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(format_local_time(t), c.text) << c.tz;
  }
  // Switches to UTC so the two epoch-edge checks below do not depend on the zone left by the last
  // case.
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(format_local_time(WallTime{seconds(0)}), "1970-01-01 00:00:00.000");
  EXPECT_EQ(format_local_time(WallTime{milliseconds(-1)}), "1969-12-31 23:59:59.999");
}

TEST(EpochTime, MillisecondsAndSecondsAreTruncated) {
  EXPECT_EQ(millis_since_epoch(WallTime{seconds(1714571112) + microseconds(345999)}),
            1714571112345u);
  EXPECT_EQ(millis_since_epoch(WallTime{}), 0u);
  EXPECT_EQ(millis_since_epoch(WallTime{nanoseconds(-1)}), std::nullopt);
  EXPECT_EQ(unix_seconds(WallTime{seconds(1714571112) + milliseconds(999)}), 1714571112);
  EXPECT_EQ(unix_seconds(WallTime{milliseconds(-1)}), -1);
}

}  // namespace
}  // namespace qv
