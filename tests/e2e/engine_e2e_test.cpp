/*
 * Runs the engine as a child process against the Kafka broker and checks what it writes: its start
 * line and keepalives, its handling of malformed input, and how a successor resumes after SIGKILL.
 * Each test gets an emptied broker from the fixture and starts the engine. It reads topics through
 * readers opened at their current end, so earlier records are never seen. Time checks read back
 * the engine's local-time text as UTC, which the fixture's TZ setting makes true.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/json.hpp>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "kafka/topics.h"

namespace qv::e2e {
namespace {

// The engine's error texts, matched character for character.
constexpr const char* kNotArray = "Unable to deserealize received message from kafka";
constexpr const char* kNotFive = "Unable to parse received Vec as it doesn't have exactly 5 items";

using EngineE2e = EngineFixture;

// "category level text" of every log record.
std::vector<std::string> log_lines(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) {
    auto items = boost::json::parse(r.value).as_array();
    EXPECT_EQ(items.size(), 3u) << r.value;
    EXPECT_FALSE(r.has_key);
    // Items are joined with single spaces, e.g. ["engine","info","x"] gives "engine info x".
    std::string line;
    for (const auto& item : items) {
      if (!line.empty()) line += ' ';
      line += std::string(item.as_string());
    }
    out.push_back(line);
  }
  return out;
}

// UTC seconds of "YYYY-MM-DD HH:MM:SS.mmm".
std::optional<std::int64_t> utc_seconds_of(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // strptime stops before the fraction, so the rest must be exactly ".mmm". For example,
  // "...10:00:00.123" leaves ".123", four characters; anything else is rejected. timegm reads tm
  // as UTC whatever TZ says.
  if (end == nullptr || std::string(end).size() != 4 || end[0] != '.') return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

TEST_F(EngineE2e, AnnouncesItselfAndSendsAKeepaliveEverySecondWithThePreviousSecond) {
  TestConsumer reader(broker.address());
  reader.assign({"PolicyEngineLog", "PolicyEngineSignal"});
  auto engine = start_engine(broker);
  ASSERT_FALSE(engine->lines().empty());
  const std::string start_line = engine->lines().front();
  // The start line must be the engine's first standard-output line; the rest of it is the time
  // text.
  ASSERT_EQ(start_line.rfind(kEngineStartLine, 0), 0u) << start_line;
  const std::string started = start_line.substr(kEngineStartLine.size());
  std::optional<std::int64_t> start_second = utc_seconds_of(started);
  ASSERT_TRUE(start_second) << start_line;

  std::vector<std::string> logs;
  std::vector<std::int64_t> keepalives;
  // A 4.5 s window leaves room for the at least three keepalives checked below at one per second.
  auto deadline = std::chrono::steady_clock::now() + 4500ms;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = reader.next(500ms);
    if (!r) continue;
    if (r->topic == "PolicyEngineLog") {
      logs.push_back(log_lines({*r})[0]);
      continue;
    }
    auto items = boost::json::parse(r->value).as_array();
    ASSERT_EQ(items.size(), 2u) << r->value;
    EXPECT_EQ(items[0], "keepalive");
    keepalives.push_back(items[1].as_int64());
    // It carries a second that has already passed, read on the engine's clock: time() reads a
    // coarser one that may still show the second the engine has left.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    EXPECT_LT(keepalives.back(), static_cast<std::int64_t>(now.count()));
  }
  // Exactly one log line: the start announcement, with the same time text as standard output.
  EXPECT_EQ(logs, (std::vector<std::string>{"engine info Policy engine started at: " + started}));
  ASSERT_GE(keepalives.size(), 3u);
  // The first carries the start-up second (read a moment after the start line's clock reading).
  EXPECT_GE(keepalives[0], *start_second);
  // The start line's clock is read first, so the first keepalive second equals it, or is one later
  // if a second boundary passed in between.
  EXPECT_LE(keepalives[0], *start_second + 1);
  // Consecutive seconds: none skipped or repeated.
  for (std::size_t i = 1; i < keepalives.size(); ++i) {
    EXPECT_EQ(keepalives[i], keepalives[i - 1] + 1) << "keepalive " << i;
  }
}

TEST_F(EngineE2e, SkipsMalformedMessagesCommitsThemAndLogsOnlyErrorsAtInfo) {
  auto engine = start_engine(broker);
  auto logs = reader_from_now("PolicyEngineLog");
  producer.send("DelRoute", R"(["del",1,"isis_links","0000.0000.0001",null])");
  producer.send("AddRoute", R"({"operation":"add"})");
  producer.send("AddRoute", "[1,2,3,4,5] trailing");
  producer.send("AddPolicy", "[]");
  producer.send("AddRoute", "\xff\xfe");
  std::optional<std::int64_t> last = producer.send("AddRoute", R"([1,2,3,4,5,6])");
  ASSERT_TRUE(last);
  // AddPolicy got a single record at offset 0 on its emptied topic, so committing past 0 shows it
  // was handled.
  EXPECT_TRUE(committed_past("AddRoute", *last));
  EXPECT_TRUE(committed_past("AddPolicy", 0));

  // Kafka keeps order within a partition only: AddPolicy's line may come anywhere among AddRoute's.
  std::vector<std::string> lines = log_lines(logs->read(6, 3s));
  // In send order: object, trailing text, empty array, invalid bytes, six items. The five-item
  // DelRoute adds no line.
  std::vector<std::string> expected{
      std::string("engine error ") + kNotArray, std::string("engine error ") + kNotArray,
      std::string("engine error ") + kNotFive, std::string("engine error ") + kNotArray,
      std::string("engine error ") + kNotFive};
  // Sorting compares the two as multisets, since order across topics is not fixed.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

// An AddPolicy of a policy that is not active: the engine echoes it on UpdatePolicy at once.
std::string quiet_policy(const std::string& name) {
  return R"([null,null,null,")" + name +
         R"(",{"valid_config":false,"success":false,"invalid_config_reason":"N/A",)"
         R"("last_config_update_time":"2026-12-14 10:00:00.000","shutdown":false,)"
         R"("headend":"192.0.2.1","topology_id":1,"endpoint":"192.0.2.2","color":100,)"
         R"("install_protocol":"srte","srte_distinguisher":1,)"
         R"("candidate_paths":[{"path_option":"dynamic","metric":"igp"}]}])";
}

// Killed with SIGKILL after it committed, the engine's successor starts at the committed offsets:
// it handles what came while no engine ran, and nothing the first one handled.
TEST_F(EngineE2e, AKilledEngineIsResumedAfterWhatItCommittedNothingTwiceNothingLost) {
  auto updates = reader_from_now("UpdatePolicy");
  auto logs = reader_from_now("PolicyEngineLog");
  std::vector<std::string> sent;
  // Names are recorded in send order, which is also the expected echo order.
  auto send = [&](const std::string& name) {
    sent.push_back(name);
    return producer.send("AddPolicy", quiet_policy(name));
  };
  {
    auto first = start_engine(broker);
    std::optional<std::int64_t> last;
    for (const char* name : {"a1", "a2", "a3", "a4", "a5"}) last = send(name);
    ASSERT_TRUE(last);
    // The commit must land before the kill, or the successor would handle a1..a5 again.
    ASSERT_TRUE(committed_past("AddPolicy", *last));
    ::kill(first->pid(), SIGKILL);
    ASSERT_EQ(first->wait_exit(10s), 128 + SIGKILL);
  }
  // These arrive while no engine runs; the successor must start from the committed offsets to see
  // them.
  for (const char* name : {"b1", "b2", "b3", "b4", "b5"}) ASSERT_TRUE(send(name));
  // The killed engine stays in the group until its session times out, which can delay the
  // successor's partitions.
  auto second = start_engine(broker, 90s);

  std::vector<std::string> echoed;
  for (const Record& r : updates->read(sent.size(), 20s)) {
    // The echo carries the policy name as its first item.
    echoed.push_back(std::string(boost::json::parse(r.value).as_array()[0].as_string()));
  }
  EXPECT_EQ(echoed, sent);
  // Any further echo would be one of the first five handled a second time.
  EXPECT_FALSE(updates->next(1s)) << "a message handled twice";
  std::size_t starts = 0;
  for (const auto& line : log_lines(logs->read(10, 1s))) {
    if (line.rfind("engine info Policy engine started at: ", 0) == 0) ++starts;
  }
  // One start line from each engine.
  EXPECT_EQ(starts, 2u);
  EXPECT_TRUE(second->running()) << second->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
