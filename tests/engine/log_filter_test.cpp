#include "engine/log_filter.h"

#include <gtest/gtest.h>

#include "engine/log_publisher.h"

namespace qv {
namespace {

TEST(LevelOfWord, OnlyTheFourExactWordsAreNotInfo) {
  struct Case {
    const char* word;
    LevelFilter level;
  } cases[] = {
      {"error", LevelFilter::kError}, {"warn", LevelFilter::kWarn},
      {"info", LevelFilter::kInfo},   {"debug", LevelFilter::kDebug},
      {"Error", LevelFilter::kInfo},  {"DEBUG", LevelFilter::kInfo},
      {"trace", LevelFilter::kInfo},  {"warning", LevelFilter::kInfo},
      {"", LevelFilter::kInfo},       {"debug ", LevelFilter::kInfo},
  };
  for (const auto& c : cases) EXPECT_EQ(level_of_word(c.word), c.level) << '"' << c.word << '"';
}

// The most verbose level at which the engine's target is still enabled, 0 when none is.
int engine_target_limit(const char* setting) {
  ConsoleFilter f = parse_console_filter(setting).filter;
  int limit = 0;
  for (int l = 1; l <= 5; ++l) {
    if (f.enabled(kLogTarget, static_cast<LevelFilter>(l))) limit = l;
  }
  return limit;
}

TEST(ConsoleFilter, OnlyTargetSettingsThatLeadTheEngineTargetCanRefuseLines) {
  struct Case {
    const char* setting;
    int limit;
  } cases[] = {
      {"", 5},
      {"info", 5},  // a default level has no effect
      {"off", 5},
      {"error", 5},
      {"qv_policy_engine=warn", 2},
      {"qv_policy_engine::policy_engine_functions=off,other=debug", 0},
      {"qv_policy_engine::policy_engine_functions=info", 3},
      {"qv_policy=error", 1},  // a leading part of the name
      {"qv_policy_engine::policy_engine_functions_x=off", 5},
      {"other=off", 5},
      {"Qv_Policy_Engine=off", 5},    // names are case-sensitive
      {"qv_policy_engine=ERROR", 1},  // level words are not
      {"qv_policy_engine=warning", 2},
      {"qv_policy_engine=err", 1},
      {"qv_policy_engine=critical", 0},
      {"qv_policy_engine=trace", 5},
      {"qv_policy_engine=debug", 4},
      {" qv_policy_engine = info , other=off", 3},
      {"qv_policy_engine=loud", 5},  // unreadable item ignored
      // The longest name decides, whatever the order; among equal names the later one.
      {"qv_policy_engine=off,qv_policy_engine::policy_engine_functions=debug", 4},
      {"qv_policy_engine::policy_engine_functions=debug,qv_policy_engine=off", 4},
      {"qv_policy_engine=info,qv_policy_engine=error", 1},
      {"info,qv_policy_engine=warn,debug", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_target_limit(c.setting), c.limit) << c.setting;
}

TEST(ConsoleFilter, ReportsItemsItCannotRead) {
  auto parsed = parse_console_filter("info,bogus, a=b ,=info,x=debug,,");
  EXPECT_EQ(parsed.rejected, (std::vector<std::string>{"bogus", "a=b", "=info"}));
  ASSERT_EQ(parsed.filter.targets.size(), 1u);
  EXPECT_EQ(parsed.filter.targets[0].first, "x");
}

}  // namespace
}  // namespace qv
