/*
 * Exercises the logger that publishes log lines to the "PolicyEngineLog" topic of a fake bus as
 * JSON arrays of source, level word and text. Nothing goes out before a logger is installed, and a
 * run-time maximum level and a per-target setting both filter lines. send_debug builds its text
 * only when switched on. The logger is shared state, so the fixture resets it after every test.
 */
#include "engine/log_publisher.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "fakes.h"

namespace qv {
namespace {

using test::FakeBus;
using test::install_logger;

class LogPublisher : public ::testing::Test {
 protected:
  void TearDown() override { reset_logger_for_tests(); }
  FakeBus bus;
};

TEST_F(LogPublisher, NothingIsPublishedBeforeTheLoggerIsInstalled) {
  reset_logger_for_tests();
  send_log_to_kafka(bus, "engine", "error", "lost");
  EXPECT_TRUE(bus.sent.empty());
  // Without a logger the level cannot be changed either, and the failure carries a reason string.
  auto r = set_max_level(LevelFilter::kDebug);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.reason(), "Logger not initialized");
}

TEST_F(LogPublisher, RunTimeLevelDecidesAndCanBeChanged) {
  install_logger(LevelFilter::kInfo);
  send_log_to_kafka(bus, "engine", "debug", "d1");
  send_log_to_kafka(bus, "engine", "info", "i1");
  // "Debug" is not one of the four exact level words, so it counts as info and passes the info
  // limit, yet the record keeps the word as sent.
  send_log_to_kafka(bus, "engine", "Debug", "odd word counts as info");
  ASSERT_TRUE(set_max_level(LevelFilter::kDebug).ok());
  send_log_to_kafka(bus, "engine", "debug", "d2");
  ASSERT_TRUE(set_max_level(LevelFilter::kInfo).ok());
  // Lowering the level again takes effect at once, so d3 is dropped and d2 is the only one of the
  // three debug lines that gets out.
  send_log_to_kafka(bus, "engine", "debug", "d3");
  EXPECT_EQ(bus.on("PolicyEngineLog"),
            (std::vector<std::string>{R"(["engine","info","i1"])",
                                      R"(["engine","Debug","odd word counts as info"])",
                                      R"(["engine","debug","d2"])"}));
}

TEST_F(LogPublisher, SecondInitChangesNothing) {
  install_logger(LevelFilter::kInfo);
  // The second init does not raise the limit to debug: the installed info limit still drops the
  // line.
  init_logger(LevelFilter::kDebug);
  send_log_to_kafka(bus, "engine", "debug", "dropped");
  EXPECT_TRUE(bus.sent.empty());
}

TEST_F(LogPublisher, EnvironmentSettingForTheEngineTargetFiltersLines) {
  // The maximum level allows debug, but the target setting caps the engine target at warn, so of
  // the four lines only error and warn go out.
  install_logger(LevelFilter::kDebug, "qv_policy_engine=warn");
  for (const char* level : {"error", "warn", "info", "debug"}) {
    send_log_to_kafka(bus, "engine", level, level);
  }
  EXPECT_EQ(bus.on("PolicyEngineLog"), (std::vector<std::string>{R"(["engine","error","error"])",
                                                                 R"(["engine","warn","warn"])"}));

  bus.clear();
  install_logger(LevelFilter::kInfo, "error");  // a default level alone drops nothing
  send_log_to_kafka(bus, "engine", "info", "x");
  EXPECT_EQ(bus.sent.size(), 1u);
}

TEST_F(LogPublisher, TextsAreEscapedIntoValidJson) {
  install_logger(LevelFilter::kInfo);
  const std::string text = "say \"hi\" \\ path\nnext\tline \x01 caf\xc3\xa9";
  // Empty source and level words are kept as empty strings; an empty level word counts as info, so
  // the line passes.
  send_log_to_kafka(bus, "", "", text);
  ASSERT_EQ(bus.sent.size(), 1u);
  EXPECT_EQ(bus.sent[0].value,
            "[\"\",\"\",\"say \\\"hi\\\" \\\\ path\\nnext\\tline \\u0001 caf\xc3\xa9\"]");
  auto v = boost::json::parse(bus.sent[0].value);
  EXPECT_EQ(v.as_array()[2].as_string(), text);
}

TEST_F(LogPublisher, SendDebugBuildsOnlyWhenSwitchedOn) {
  install_logger(LevelFilter::kInfo);
  int built = 0;
  auto builder = [&] {
    ++built;
    return std::string("trail");
  };
  // With the switch off the builder is never called; with it on it is called once, and the line
  // goes out under source "policy" at info.
  send_debug(bus, builder, false);
  EXPECT_EQ(built, 0);
  send_debug(bus, builder, true);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(bus.on("PolicyEngineLog"), (std::vector<std::string>{R"(["policy","info","trail"])"}));
}

TEST(Fill, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(fill("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
  // Placeholders beyond the arguments stay as written, and arguments beyond the placeholders are
  // ignored.
  EXPECT_EQ(fill("{}{}", {"x"}), "x{}");
  EXPECT_EQ(fill("none", {"x"}), "none");
}

}  // namespace
}  // namespace qv
