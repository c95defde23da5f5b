// The engine against an oversized record and a restarted broker.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <regex>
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

TEST_F(BrokerFaults, AnOversizedEchoIsDroppedWithAnErrorLineAndTheEngineGoesOn) {
  auto engine = start_engine(broker);
  auto logs = reader_from_now("PolicyEngineLog");
  auto updates = reader_from_now("UpdatePolicy");
  auto signals = reader_from_now("PolicyEngineSignal");

  ASSERT_TRUE(producer.send("AddPolicy", inactive_policy("big", std::string(1'200'000, 'd'))));
  std::optional<std::int64_t> last = producer.send("AddPolicy", inactive_policy("small", "s"));
  ASSERT_TRUE(last);
  EXPECT_TRUE(committed_past("AddPolicy", *last));

  std::vector<Record> echoed = updates->read(2, 5s);
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(first_item(echoed[0]), "small");

  const std::regex refusal(
      R"(Unable to send message on topic UpdatePolicy: (\d+) bytes exceed the broker's limit)");
  std::optional<std::string> error_line;
  for (const Record& r : logs->read(5, 3s)) {
    auto items = boost::json::parse(r.value).as_array();
    if (items.size() == 3 && items[1] == "error") error_line = std::string(items[2].as_string());
  }
  ASSERT_TRUE(error_line);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*error_line, m, refusal)) << *error_line;
  EXPECT_GT(std::stoll(m[1]), 1'200'000);
  EXPECT_NE(engine->stderr_text().find(*error_line), std::string::npos) << engine->stderr_text();

  // Still alive: keepalives go on.
  EXPECT_GE(signals->read(3, 5s).size(), 3u);
  ASSERT_TRUE(engine->running()) << engine->stderr_text();

  // Both messages were committed: a restarted engine handles neither again.
  engine->stop();
  auto second = start_engine(broker);
  EXPECT_TRUE(updates->read(1, 3s).empty());
  for (const Record& r : logs->read(10, 1s)) {
    EXPECT_EQ(r.value.find("Unable to send"), std::string::npos) << r.value;
  }
  EXPECT_TRUE(second->running()) << second->stderr_text();
}

// Whatever the broker does on a restart, the engine must not keep running without hearing
// anything: it handles messages again, or it stops for its supervisor to restart it.
TEST_F(BrokerFaults, AfterABrokerRestartTheEngineHearsAgainOrStops) {
  auto engine = start_engine(broker);
  ::kill(broker.process().pid(), SIGKILL);
  broker.process().wait_exit(10s);
  std::this_thread::sleep_for(1s);
  broker = LocalBroker(LocalBroker::kEnginePort);
  ASSERT_TRUE(broker.ready());

  const auto deadline = std::chrono::steady_clock::now() + 40s;
  TestProducer fresh(broker.address());
  TestConsumer group(broker.address(), std::string(kConsumerGroup));
  bool heard = false;
  while (!heard && engine->running() && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::int64_t> sent = fresh.send("DelRoute", R"(["del",0,"probe","probe",null])");
    ASSERT_TRUE(sent);
    for (int i = 0; i < 5 && !heard; ++i) {
      std::this_thread::sleep_for(200ms);
      heard = group.committed("DelRoute").value_or(-1) > *sent;
    }
  }
  if (heard) {
    EXPECT_TRUE(engine->running()) << engine->stderr_text();
    return;
  }
  std::optional<int> status = engine->wait_exit(0ms);
  ASSERT_TRUE(status) << "engine deaf for 40 s after the broker restart: " << engine->stderr_text();
  EXPECT_NE(*status, 0);
}

}  // namespace
}  // namespace qv::e2e
