// Messages sent while a run calculates reach the engine in one poll. An add and a delete of one
// policy among them must end as the last one sent says, and the run must not silence the
// keepalive.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "feed/broker.h"
#include "feed/messages.h"
#include "feed/network.h"
#include "json/codec.h"
#include "support/builders.h"

namespace qv::e2e {
namespace {

using feed::FeedMessage;

// Enough policies on a map large enough that one run takes a few seconds.
constexpr i32 kNodes = 800;
constexpr i32 kFillers = 200;
constexpr i32 kTries = 6;

std::string add_policy(const std::string& name, i32 head, i32 end, i32 setup_priority) {
  Policy p;
  p.valid_config = true;
  p.last_config_update_time = "2024-01-01 00:00:00.000";
  p.headend = feed::loopback(head);
  p.endpoint = feed::loopback(end);
  p.topology_id = 1;
  p.color = 100;
  p.install_protocol = "srte";
  p.setup_priority = setup_priority;
  p.candidate_paths = std::vector<CandidatePath>{test::dynamic_path()};
  return R"([null,null,null,")" + name + R"(",)" + json::to_json(p) + "]";
}

std::string del_policy(const std::string& name) {
  return R"([null,null,null,")" + name + R"(",null])";
}

class OrderingE2e : public EngineFixture {
 protected:
  // The map and the fillers; every later run recalculates all of them.
  void load() {
    feed::FeedOptions o;
    const feed::Network net = feed::random_geometric_network(kNodes, 7);
    std::vector<FeedMessage> messages = feed::topology_messages(net, o);
    messages.push_back({"ConfigUpdate",
                        R"([null,"general_config",null,)"
                        R"({"spf_delay":0,"spf_holddown":0,"spf_rapid_runs":1000000},null])"});
    for (i32 i = 0; i < kFillers; ++i) {
      messages.push_back({"AddPolicy", add_policy("filler-" + std::to_string(i), i % kNodes,
                                                  (i * 7 + 300) % kNodes, 3)});
    }
    feed::FeedProducer feeder(broker.address());
    ASSERT_TRUE(feeder.publish(messages)) << feeder.error();
  }

  // Reads UpdatePolicy until the named policy comes; the names seen before it, in order.
  std::vector<std::string> names_until(TestConsumer& updates, const std::string& name) {
    std::vector<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = updates.next(1s);
      if (!r) continue;
      std::string got(boost::json::parse(r->value).as_array()[0].as_string());
      if (got == name) return seen;
      seen.push_back(got);
    }
    ADD_FAILURE() << name << " never came";
    return seen;
  }
};

TEST_F(OrderingE2e, TheLastOperationOnANameWinsAndKeepalivesGoOnDuringRuns) {
  auto engine = start_engine(broker);
  ASSERT_TRUE(feed::wait_for_engine(broker.address(), 30s)) << engine->stderr_text();
  auto updates = reader_from_now("UpdatePolicy");
  auto keepalives = reader_from_now("PolicyEngineSignal");
  load();
  names_until(*updates, "filler-" + std::to_string(kFillers - 1));

  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE("try " + std::to_string(i));
    const bool delete_last = i % 2 == 0;
    const std::string x = "x-" + std::to_string(i);
    // Lowest setup priority first, the markers last: x comes before the marker in every run.
    if (!delete_last) {
      ASSERT_TRUE(producer.send("AddPolicy", add_policy(x, 1, 2, 0)));
    }
    // Start a full run, then send the pair while it calculates.
    ASSERT_TRUE(producer.send("AddPolicy", add_policy("filler-0", 0, 300, 3)));
    std::this_thread::sleep_for(300ms);
    if (delete_last) {
      ASSERT_TRUE(producer.send("AddPolicy", add_policy(x, 1, 2, 0)));
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(producer.send("DelPolicy", del_policy(x)));
    } else {
      ASSERT_TRUE(producer.send("DelPolicy", del_policy(x)));
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(producer.send("AddPolicy", add_policy(x, 1, 2, 0)));
    }
    // The first run with marker m follows the pair; the run of marker n publishes every stored
    // policy, x before n when x is stored.
    const std::string m = "m-" + std::to_string(i);
    const std::string n = "n-" + std::to_string(i);
    ASSERT_TRUE(producer.send("AddPolicy", add_policy(m, 3, 4, 7)));
    names_until(*updates, m);
    ASSERT_TRUE(producer.send("AddPolicy", add_policy(n, 5, 6, 7)));
    std::vector<std::string> run = names_until(*updates, n);
    const bool stored = std::find(run.begin(), run.end(), x) != run.end();
    EXPECT_EQ(stored, !delete_last) << engine->stderr_text();
    // Leave nothing behind for the next try.
    if (stored) {
      ASSERT_TRUE(producer.send("DelPolicy", del_policy(x)));
    }
  }

  // One keepalive per second, each carrying the second before it, for the whole time.
  std::vector<i64> seconds;
  while (auto r = keepalives->next(200ms)) {
    seconds.push_back(boost::json::parse(r->value).as_array()[1].as_int64());
  }
  ASSERT_GT(seconds.size(), 2u);
  for (std::size_t i = 1; i < seconds.size(); ++i) {
    EXPECT_EQ(seconds[i], seconds[i - 1] + 1) << "a gap after keepalive " << seconds[i - 1];
  }
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
