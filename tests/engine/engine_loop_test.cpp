/*
 * Exercises the engine's start-up and single loop passes against the fake bus and clock. It covers
 * the start banner and initial state, the keepalive, the rapid-run reset, and the decoding and
 * dispatch of polled message sets. It also covers records the bus refuses for size, and
 * recalculation scheduling. A pass polls once and hands each message to its topic handler. It then
 * marks every set consumed, commits and flushes, and the tests read that order back from
 * bus.events. Log lines are compared in their published JSON form, built by debug() and error().
 */
#include "engine/engine_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/dispatch.h"
#include "engine_fixture.h"
#include "fakes.h"
#include "json/codec.h"

namespace qv {
namespace {

using test::FakeBus;
using test::FakeClock;
using test::install_logger;
using test::message_set;

class EngineLoop : public test::EngineTest {
 protected:
  // Only records the bus accepted; refused ones appear only in bus.events.
  std::vector<std::string> logs() const { return bus.on("PolicyEngineLog"); }
};

// Published form of an engine log line: source, level, then text.
std::string debug(const std::string& text) { return R"(["engine","debug",")" + text + "\"]"; }
std::string error(const std::string& text) { return R"(["engine","error",")" + text + "\"]"; }

// Runs outside the fixture so that start_engine sets up the logger itself. The resets before and
// after keep the process logger from reaching other tests.
TEST(StartEngine, PrintsAndPublishesTheStartLineAndBuildsTheStartUpState) {
  reset_logger_for_tests();
  // init_logger reads SPDLOG_LEVEL, as install_logger shows, so it is cleared to get the default
  // level.
  unsetenv("SPDLOG_LEVEL");
  FakeBus bus;
  FakeClock clock;
  clock.local = "2024-05-01 13:45:12.345";
  ::testing::internal::CaptureStdout();
  EngineState s = start_engine(bus, clock);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Policy engine started at: 2024-05-01 13:45:12.345\n");
  EXPECT_EQ(bus.on("PolicyEngineLog"),
            (std::vector<std::string>{
                R"(["engine","info","Policy engine started at: 2024-05-01 13:45:12.345"])"}));
  // keepalive_second starts at the current UTC second, and both schedule timestamps start at the
  // current wall time in milliseconds.
  EXPECT_EQ(s.keepalive_second, clock.utc);
  EXPECT_EQ(s.scheduled_time, clock.wall);
  EXPECT_EQ(s.last_calculation_time, clock.wall);
  EXPECT_EQ(s.spf_delay, 200);
  EXPECT_EQ(s.spf_holddown, 5000);
  EXPECT_EQ(s.spf_rapid_runs, 3);
  EXPECT_EQ(s.rapid_run_counter, 0);
  EXPECT_EQ(s.run_number, 0);
  EXPECT_FALSE(s.scheduled || s.full_recalculation || s.debug_all_policies ||
               s.debug_all_templates);

  // The logger was installed at info: debug lines are dropped.
  bus.clear();
  send_log_to_kafka(bus, "engine", "debug", "x");
  EXPECT_TRUE(bus.sent.empty());
  reset_logger_for_tests();
}

TEST_F(EngineLoop, KeepaliveCarriesThePreviousSecondOncePerSecond) {
  clock.utc = 100;
  engine.state = make_engine_state(clock);
  // A keepalive goes out only when the UTC second moves past keepalive_second, and it carries the
  // old value. 100 to 101 sends 100, and 101 to 103 sends 101 without filling the skipped second.
  // Setting the clock back to 90 neither sends nor moves keepalive_second, so 103 stays silent and
  // 104 sends 103.
  struct Step {
    i64 now;
    const char* keepalive;  // null: none expected
  } steps[] = {
      {100, nullptr}, {101, R"(["keepalive",100])"}, {101, nullptr}, {103, R"(["keepalive",101])"},
      {90, nullptr},  // clock set back
      {103, nullptr}, {104, R"(["keepalive",103])"},
  };
  for (const auto& step : steps) {
    bus.clear();
    clock.utc = step.now;
    run_pass(engine);
    auto sent = bus.on("PolicyEngineSignal");
    if (step.keepalive) {
      ASSERT_EQ(sent.size(), 1u) << step.now;
      EXPECT_EQ(sent[0], step.keepalive);
      // The keepalive is the pass's first bus action, ahead of the poll.
      EXPECT_EQ(bus.events.front(), std::string("publish PolicyEngineSignal ") + step.keepalive);
    } else {
      EXPECT_TRUE(sent.empty()) << step.now;
    }
  }
}

TEST_F(EngineLoop, RapidRunCounterResetsAfterThreeHoldDowns) {
  // A nonzero counter resets, with a debug line, once scheduled_time reaches last_calculation_time
  // plus three hold-downs, summed in u64. 1000 + 3*5000 = 16000 resets at 16000 but not at 15999.
  // A hold-down of -100 gives 700. With 100 and -1000 the sum falls below zero and wraps, so no
  // time reaches it.
  struct Case {
    i32 counter;
    u64 last;
    i32 holddown;
    u64 scheduled;
    bool reset;
  } cases[] = {
      {2, 1000, 5000, 16000, true},   // exactly three hold-downs later
      {2, 1000, 5000, 15999, false},  // one millisecond short
      {1, 1000, 0, 1000, true},
      {4, 1000, -100, 700, true},  // a negative hold-down lowers the bound
      {4, 1000, -100, 699, false},
      {4, 100, -1000, 1'000'000, false},  // the bound wraps around to a huge value
      {0, 1000, 5000, 1'000'000, false},  // nothing to reset, nothing logged
  };
  for (const auto& c : cases) {
    bus.clear();
    engine.state.rapid_run_counter = c.counter;
    engine.state.last_calculation_time = c.last;
    engine.state.spf_holddown = c.holddown;
    engine.state.scheduled_time = c.scheduled;
    run_pass(engine);
    EXPECT_EQ(engine.state.rapid_run_counter, c.reset ? 0 : c.counter) << c.scheduled;
    EXPECT_EQ(logs(), c.reset ? std::vector<std::string>{debug("Resetting spf rapid runs")}
                              : std::vector<std::string>{})
        << c.scheduled;
  }
}

// A value that is not a JSON array, including trailing text, truncation, an empty string or
// invalid UTF-8, gets one error. An array without exactly five top-level items gets the other.
// Whitespace around a valid array is accepted, and a bad message never stops the rest of its set.
TEST_F(EngineLoop, MalformedMessagesAreSkippedAndStillConsumed) {
  const char* kNotArray = "Unable to deserealize received message from kafka";
  const char* kNotFive = "Unable to parse received Vec as it doesn't have exactly 5 items";
  struct Case {
    std::string value;
    const char* error;  // null: accepted
  } cases[] = {
      {R"({"a":1})", kNotArray},
      {R"([1,2,3,4,5] x)", kNotArray},
      {R"([1,2,3,4,5)", kNotArray},
      {"\"text\"", kNotArray},
      {"", kNotArray},
      {"[\"\xff\",2,3,4,5]", kNotArray},  // not UTF-8
      {"[]", kNotFive},
      {"[1,2,3,4,5,6]", kNotFive},
      {"[[1,2,3,4,5]]", kNotFive},
      {" [\"x\", 2, 3, 4, {\"x\": null}] ", nullptr},  // an operation the route handler ignores
  };
  std::vector<std::string> values;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    values.push_back(c.value);
    expected.push_back(debug("Received message on topic AddRoute"));
    if (c.error) expected.push_back(error(c.error));
  }
  // DelRoute has no handler, yet its message is still logged and decoded, so decoding comes before
  // the handler lookup.
  bus.polls.push_back({message_set("AddRoute", values), message_set("DelRoute", {"{}"})});
  run_pass(engine);
  expected.push_back(debug("Received message on topic DelRoute"));
  expected.push_back(error(kNotArray));
  EXPECT_EQ(logs(), expected);

  // Every set is marked consumed after its messages, then one commit, then the flush.
  std::vector<std::string> control;
  for (const auto& ev : bus.events) {
    if (ev.rfind("publish", 0) != 0) control.push_back(ev);
  }
  EXPECT_EQ(control, (std::vector<std::string>{"poll", "mark 10", "mark 1", "commit", "flush"}));
}

// At info the per-topic debug lines are dropped. The well-formed DelRoute and unknown-topic
// messages log nothing, so only the error for the one-item AddPolicy array remains.
TEST_F(EngineLoop, AtInfoOnlyErrorLinesOfMessageHandlingArePublished) {
  install_logger(LevelFilter::kInfo);
  bus.polls.push_back({message_set("DelRoute", {R"(["del",1,"isis_links","k",null])"}),
                       message_set("SomeTopic", {"[1,2,3,4,5]"}),
                       message_set("AddPolicy", {"[1]"})});
  run_pass(engine);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        error("Unable to parse received Vec as it doesn't have exactly 5 items")}));
}

// An add and a delete of one name that arrive in one poll on two topics are handled in the order
// they were produced, whichever set the poll returned first; every set is still marked.
TEST_F(EngineLoop, AddAndDeleteInOnePollKeepTheOrderTheyWereSent) {
  Policy policy;
  policy.valid_config = true;
  const std::string add = R"([null,null,null,"x",)" + json::to_json(policy) + "]";
  const std::string del = R"([null,null,null,"x",null])";
  for (bool delete_last : {true, false}) {
    engine.state.policies.clear();
    MessageSet adds = message_set("AddPolicy", {add});
    MessageSet dels = message_set("DelPolicy", {del});
    // Timestamps set the handling order, so the later record decides whether x remains.
    adds[0].timestamp_ms = delete_last ? 1000 : 1050;
    dels[0].timestamp_ms = delete_last ? 1050 : 1000;
    // The sets come in the opposite order of their records.
    bus.polls.push_back(delete_last ? std::vector<MessageSet>{dels, adds}
                                    : std::vector<MessageSet>{adds, dels});
    bus.clear();
    run_pass(engine);
    EXPECT_EQ(engine.state.policies.count("x"), delete_last ? 0u : 1u) << delete_last;
    EXPECT_EQ(std::count(bus.events.begin(), bus.events.end(), "mark 1"), 2) << delete_last;
  }
}

// With nothing polled there is no mark, but the commit and flush still happen. An empty set is
// still marked, with size 0.
TEST_F(EngineLoop, EmptyPollAndEmptySetStillCommitAndFlush) {
  run_pass(engine);
  EXPECT_EQ(bus.events, (std::vector<std::string>{"poll", "commit", "flush"}));
  bus.clear();
  bus.polls.push_back({MessageSet{}});
  run_pass(engine);
  EXPECT_EQ(bus.events, (std::vector<std::string>{"poll", "mark 0", "commit", "flush"}));
}

// The logger is at info, so the warn line of the debug request is published, and at 2000 bytes it
// is refused.
TEST_F(EngineLoop, RecordsRefusedForTheirSizeAreReportedAndTheMessagesStillCommitted) {
  install_logger(LevelFilter::kInfo);
  bus.max_bytes = 2000;
  const std::string big(3000, 'x');
  const std::string inactive_policy =
      R"([null,null,null,"p1",{"valid_config":false,"success":false,"invalid_config_reason":"N/A",)"
      R"("last_config_update_time":"t","shutdown":false,"headend":"192.0.2.1","topology_id":1,)"
      R"("endpoint":"192.0.2.2","color":100,"install_protocol":"srte","srte_distinguisher":1,)"
      R"("description":")" +
      big + R"(","candidate_paths":[]}])";
  // The inactive policy is stored and echoed on UpdatePolicy, and the debug request's warn line
  // holds the name. Both carry the 3000-character text and exceed the limit.
  bus.polls.push_back(
      {message_set("AddPolicy", {inactive_policy}),
       message_set("PolicyServerSignal", {R"(["add","debug","policy",")" + big + R"(",null])"})});
  ::testing::internal::CaptureStderr();
  run_pass(engine);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // Both refusals on stderr; the refused echo also as an error line, the refused log line not.
  std::vector<std::string> refusals;
  for (const auto& ev : bus.events) {
    if (ev.rfind("refuse ", 0) == 0) refusals.push_back(ev);
  }
  ASSERT_EQ(refusals.size(), 2u);
  ASSERT_EQ(refusals[0].rfind("refuse UpdatePolicy ", 0), 0u) << refusals[0];
  ASSERT_EQ(refusals[1].rfind("refuse PolicyEngineLog ", 0), 0u) << refusals[1];
  // Byte counts are taken from the refuse events, so the test does not compute record sizes.
  const std::string update_bytes = refusals[0].substr(std::string("refuse UpdatePolicy ").size());
  const std::string log_bytes = refusals[1].substr(std::string("refuse PolicyEngineLog ").size());
  const std::string update_line = "Unable to send message on topic UpdatePolicy: " + update_bytes +
                                  " bytes exceed the broker's limit";
  EXPECT_EQ(err, update_line + "\nUnable to send message on topic PolicyEngineLog: " + log_bytes +
                     " bytes exceed the broker's limit\n");
  // Only the UpdatePolicy refusal becomes an error log line. The refused log line is printed to
  // stderr alone.
  EXPECT_EQ(logs(), std::vector<std::string>{error(update_line)});
  // Refusals do not undo the handlers' state changes.
  EXPECT_EQ(engine.state.policies.count("p1"), 1u);
  EXPECT_TRUE(engine.state.debug_policies.contains(big));

  // The messages are consumed and committed; the error line is delivered in the same pass.
  std::vector<std::string> control;
  for (const auto& ev : bus.events) {
    if (ev.rfind("poll", 0) == 0 || ev.rfind("mark", 0) == 0 || ev == "commit" || ev == "flush" ||
        ev.rfind("publish PolicyEngineLog", 0) == 0) {
      control.push_back(ev);
    }
  }
  // The error line is published after the first flush and gets a second flush, both inside the
  // same pass.
  EXPECT_EQ(control,
            (std::vector<std::string>{"poll", "mark 1", "mark 1", "commit", "flush",
                                      "publish PolicyEngineLog " + error(update_line), "flush"}));
  // The pass drained the refused list, so no refusal is reported twice.
  EXPECT_TRUE(bus.take_refused().empty());
}

TEST_F(EngineLoop, FirstRecalculationRequestFixesTheScheduledTime) {
  clock.wall = 5000;
  // Only a request made while nothing is scheduled logs and sets scheduled_time. The second, at
  // 6000, keeps 5000 and logs nothing.
  request_recalculation(engine);
  clock.wall = 6000;
  request_recalculation(engine);
  EXPECT_TRUE(engine.state.scheduled);
  EXPECT_TRUE(engine.state.full_recalculation);
  EXPECT_EQ(engine.state.scheduled_time, 5000u);
  EXPECT_EQ(logs(), (std::vector<std::string>{debug("Scheduling policy recalculation")}));

  // A run clears the schedule; the next request schedules afresh.
  engine.state.scheduled = false;
  engine.state.full_recalculation = false;
  // A given text replaces the default scheduling line.
  request_recalculation(engine, "Existing template active, scheduling policy recalculation");
  EXPECT_EQ(engine.state.scheduled_time, 6000u);
  EXPECT_EQ(logs().back(), debug("Existing template active, scheduling policy recalculation"));
}

TEST(Dispatch, TopicNamesAreComparedExactly) {
  // A missing or differently written topic name gives nullptr. DelRoute messages are still
  // decoded, as shown above, but have no handler.
  EXPECT_EQ(find_topic_handler("AddRoute"), &handle_add_route);
  EXPECT_EQ(find_topic_handler("PolicyServerSignal"), &handle_policy_server_signal);
  EXPECT_EQ(find_topic_handler("DelTemplate"), &handle_del_template);
  EXPECT_EQ(find_topic_handler("DelRoute"), nullptr);
  EXPECT_EQ(find_topic_handler("addroute"), nullptr);
  EXPECT_EQ(find_topic_handler("AddRoute "), nullptr);
}

}  // namespace
}  // namespace qv
