// The engine against oversized records and a broker that restarts or stays away.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "kafka/topics.h"

namespace qv::e2e {
namespace {

using BrokerFaults = EngineFixture;

// An AddPolicy for a policy that is not active, which the engine echoes on UpdatePolicy at once.
std::string inactive_policy(const std::string& name, const std::string& description) {
  return R"([null,null,null,")" + name +
         R"(",{"valid_config":false,"success":false,"invalid_config_reason":"N/A",)"
         R"("last_config_update_time":"2026-12-14 10:00:00.000","shutdown":false,)"
         R"("headend":"192.0.2.1","topology_id":1,"endpoint":"192.0.2.2","color":100,)"
         R"("install_protocol":"srte","srte_distinguisher":1,"description":")" +
         description + R"(","candidate_paths":[{"path_option":"dynamic","metric":"igp"}]}])";
}

std::string first_item(const Record& r) {
  auto items = boost::json::parse(r.value).as_array();
  return items.empty() || !items[0].is_string() ? "" : std::string(items[0].as_string());
}

// Two echoes too large to send: one above the engine's own limit (message.max.bytes of its
// producer, 1,000,000 bytes), refused before sending; one that the broker refuses for its topic's
// limit, lowered here. Each is dropped with an error line; the engine goes on and commits both.
TEST_F(BrokerFaults, OversizedEchoesAreDroppedWithAnErrorLineAndTheEngineGoesOn) {
  ASSERT_TRUE(set_topic_config(broker.address(), "UpdatePolicy", "max.message.bytes", "200000"));
  auto engine = start_engine(broker);
  auto logs = reader_from_now("PolicyEngineLog");
  auto updates = reader_from_now("UpdatePolicy");
  auto signals = reader_from_now("PolicyEngineSignal");

  struct Case {
    const char* limit;
    std::size_t description;  // the echo is a little larger
  };
  // The broker's own limit on a record (about 1 MB) stays above the engine's.
  const Case cases[] = {{"the engine's", 1'010'000}, {"the topic's", 300'000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(
        producer.send("AddPolicy", inactive_policy(c.limit, std::string(c.description, 'd'))));
  }
  std::optional<std::int64_t> last = producer.send("AddPolicy", inactive_policy("small", "s"));
  ASSERT_TRUE(last);
  EXPECT_TRUE(committed_past("AddPolicy", *last));

  // Generous: under the sanitizers on two cores the echo has taken more than 5 s.
  std::optional<Record> echoed = updates->next(20s);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(first_item(*echoed), "small");

  const std::string prefix = "Unable to send message on topic UpdatePolicy: ";
  const std::string suffix = " bytes exceed the broker's limit";
  std::vector<std::string> error_lines;
  for (const Record& r : logs->read(6, 3s)) {
    auto items = boost::json::parse(r.value).as_array();
    if (items.size() == 3 && items[1] == "error")
      error_lines.push_back(std::string(items[2].as_string()));
  }
  // In the order of the messages: a refusal by the broker comes back before the next message.
  ASSERT_EQ(error_lines.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].limit);
    const std::string& line = error_lines[i];
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
    const std::string bytes =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(bytes.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_GT(std::stoll(bytes), static_cast<long long>(cases[i].description));
    EXPECT_LT(std::stoll(bytes), static_cast<long long>(cases[i].description) + 5000);
    EXPECT_NE(engine->stderr_text().find(line), std::string::npos) << engine->stderr_text();
  }

  EXPECT_FALSE(updates->next(200ms)) << "only the small echo";
  // Still alive: keepalives go on.
  EXPECT_GE(signals->read(3, 5s).size(), 3u);
  ASSERT_TRUE(engine->running()) << engine->stderr_text();

  // Every message was committed: a restarted engine handles none again.
  engine->stop();
  auto second = start_engine(broker, 90s);
  EXPECT_TRUE(updates->read(1, 3s).empty());
  for (const Record& r : logs->read(10, 1s)) {
    EXPECT_EQ(r.value.find("Unable to send"), std::string::npos) << r.value;
  }
  EXPECT_TRUE(second->running()) << second->stderr_text();
}

// Whatever the broker does, the engine must not keep running without hearing anything: it handles
// messages again within 40 s, or it stops for its supervisor to restart it.
void expect_hears_again_or_stops(ChildProcess& engine, const std::string& address) {
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  TestProducer fresh(address);
  TestConsumer group(address, std::string(kConsumerGroup));
  bool heard = false;
  while (!heard && engine.running() && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::int64_t> sent = fresh.send("DelRoute", R"(["del",0,"probe","probe",null])");
    ASSERT_TRUE(sent);
    for (int i = 0; i < 5 && !heard; ++i) {
      std::this_thread::sleep_for(200ms);
      heard = group.committed("DelRoute").value_or(-1) > *sent;
    }
  }
  if (heard) {
    EXPECT_TRUE(engine.running()) << engine.stderr_text();
    return;
  }
  std::optional<int> status = engine.wait_exit(0ms);
  ASSERT_TRUE(status) << "engine deaf for 40 s: " << engine.stderr_text();
  EXPECT_NE(*status, 0);
}

// The broker crashes and a new one, empty, takes its place; it answers a moment before it has
// created the engine's topics.
TEST_F(BrokerFaults, AfterABrokerRestartTheEngineHearsAgainOrStops) {
  auto engine = start_engine(broker);
  ASSERT_TRUE(broker.kill());
  ASSERT_TRUE(broker.start());
  expect_hears_again_or_stops(*engine, broker.address());
}

// The engine's topics go and come back while it runs, and its group with them.
TEST_F(BrokerFaults, AfterItsTopicsAreCreatedAnewTheEngineHearsAgainOrStops) {
  auto engine = start_engine(broker);
  KafkaBroker emptied;
  ASSERT_TRUE(emptied.ready());
  expect_hears_again_or_stops(*engine, broker.address());
}

// A broker gone for longer than the client's timeouts (30 s) stops the engine, not sooner, with the
// client's error and a failure status, for its supervisor to restart it.
TEST_F(BrokerFaults, TheEngineStopsWithItsErrorWhenTheBrokerStaysAwayLongerThanItsTimeouts) {
  auto engine = start_engine(broker);
  ASSERT_TRUE(broker.stop());
  const auto stopped = std::chrono::steady_clock::now();

  std::optional<int> status = engine->wait_exit(90s);
  ASSERT_TRUE(status) << "still running 90 s after the broker stopped";
  EXPECT_EQ(*status, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 25s) << engine->stderr_text();
  const std::string err = engine->stderr_text();
  const bool producer_gave_up =
      err.find("Failed to deliver message on topic PolicyEngineSignal: Local: Message timed out") !=
      std::string::npos;
  const bool consumer_gave_up =
      err.find("Kafka poll failed: no group coordinator for 30 s") != std::string::npos;
  EXPECT_TRUE(producer_gave_up || consumer_gave_up) << err;
}

}  // namespace
}  // namespace qv::e2e
