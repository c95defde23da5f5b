// Messages sent while a run calculates reach the engine in one poll. An add and a delete of one
// policy among them must end as the last one sent says, and the run must not silence the
// keepalive.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace qv::e2e {
namespace {

using feed::FeedMessage;

// Fillers enough that one run outlasts the pairs sent during it; the heavy load at the end makes
// one run of a few seconds, long enough to have silenced the keepalive before.
constexpr i32 kNodes = 600;
constexpr i32 kFillers = 500;
constexpr i32 kHeavy = 1500;
constexpr i32 kTries = 6;

const feed::Network& network() {
  static const feed::Network net = feed::random_geometric_network(kNodes, 7);
  return net;
}

// A dynamic IGP-metric SR-TE policy as the converter writes them, between two routers.
std::string add_policy(const std::string& name, i32 head, i32 end, bool active = true) {
  static const Policy base = [] {
    feed::FeedOptions o;
    o.policies = 1;
    std::vector<std::string> names;
    std::vector<Policy> drawn = feed::random_policies(network(), o, &names);
    return drawn[static_cast<std::size_t>(
        std::find_if(names.begin(), names.end(),
                     [](const std::string& n) { return n.rfind("srte-igp-", 0) == 0; }) -
        names.begin())];
  }();
  Policy p = base;
  p.valid_config = active;
  p.headend = feed::loopback(head);
  p.endpoint = feed::loopback(end);
  return R"([null,null,null,")" + name + R"(",)" + json::to_json(p) + "]";
}

std::string del_policy(const std::string& name) {
  return R"([null,null,null,")" + name + R"(",null])";
}

class OrderingE2e : public EngineFixture {
 protected:
  // The map, short scheduling delays, the fillers that every run recalculates, and the markers
  // (stored, never calculated) whose deletions frame each try's probe.
  void load() {
    feed::FeedOptions o;
    std::vector<FeedMessage> messages = feed::topology_messages(network(), o);
    messages.push_back({"ConfigUpdate",
                        R"([null,"general_config",null,)"
                        R"({"spf_delay":0,"spf_holddown":0,"spf_rapid_runs":1000000},null])"});
    add_fillers(messages, "filler-", kFillers);
    for (int i = 0; i < kTries; ++i) {
      for (const char* marker : {"v-", "w-"}) {
        messages.push_back({"AddPolicy", add_policy(marker + std::to_string(i), 0, 1, false)});
      }
    }
    publish_in_chunks(messages);
  }

  // A chunk at a time, each read by the engine before the next goes out, so that no backlog
  // outgrows what the broker keeps.
  void publish_in_chunks(const std::vector<FeedMessage>& messages) {
    feed::FeedProducer feeder(broker.address());
    for (std::size_t from = 0; from < messages.size(); from += 200) {
      auto to =
          messages.begin() + static_cast<std::ptrdiff_t>(std::min(from + 200, messages.size()));
      ASSERT_TRUE(feeder.publish({messages.begin() + static_cast<std::ptrdiff_t>(from), to}))
          << feeder.error();
      auto probe = producer.send("DelRoute", "[]");
      ASSERT_TRUE(probe);
      ASSERT_TRUE(committed_past("DelRoute", *probe, 120s));
    }
  }

  void add_fillers(std::vector<FeedMessage>& messages, const std::string& prefix, i32 count) {
    for (i32 i = 0; i < count; ++i) {
      messages.push_back({"AddPolicy", add_policy(prefix + std::to_string(i), i % kNodes,
                                                  (i * 7 + 100) % kNodes)});
    }
  }

  // Waits for a run that calculated at least `policies`.
  void wait_for_run(TestConsumer& stats, u64 policies) {
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = stats.next(1s);
      if (!r) continue;
      auto items = boost::json::parse(r->value).as_array();
      if (items[0].to_number<u64>() + items[1].to_number<u64>() >= policies) return;
    }
    ADD_FAILURE() << "no run of " << policies << " policies";
  }

  // Reads WithdrawPolicy until the named policy comes; the names seen before it.
  std::vector<std::string> withdrawn_until(TestConsumer& withdrawals, const std::string& name) {
    std::vector<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = withdrawals.next(1s);
      if (!r) continue;
      std::string got(boost::json::parse(r->value).as_array()[0].as_string());
      if (got == name) return seen;
      seen.push_back(got);
    }
    ADD_FAILURE() << name << " was never withdrawn";
    return seen;
  }
};

TEST_F(OrderingE2e, TheLastOperationOnANameWinsAndKeepalivesGoOnDuringRuns) {
  auto engine = start_engine(broker);
  ASSERT_TRUE(feed::wait_for_engine(broker.address(), 30s)) << engine->stderr_text();
  auto stats = reader_from_now("PolicyRecalcStats");
  auto withdrawals = reader_from_now("WithdrawPolicy");
  auto keepalives = reader_from_now("PolicyEngineSignal");
  load();
  wait_for_run(*stats, kFillers);

  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE("try " + std::to_string(i));
    const bool delete_last = i % 2 == 0;
    const std::string x = "x-" + std::to_string(i);
    const std::string v = "v-" + std::to_string(i);
    const std::string w = "w-" + std::to_string(i);
    if (!delete_last) {
      ASSERT_TRUE(producer.send("AddPolicy", add_policy(x, 1, 2)));
    }
    // A full run starts; the pair goes out while it calculates, so both come in one poll.
    ASSERT_TRUE(producer.send("AddPolicy", add_policy("filler-0", 0, 100)));
    std::this_thread::sleep_for(300ms);
    // A record on the topic of the pair's second operation goes first, so that its set leads the
    // poll: handled set by set, the pair would come out the wrong way round.
    if (delete_last) {
      ASSERT_TRUE(producer.send("DelPolicy", del_policy("absent")));
      ASSERT_TRUE(producer.send("AddPolicy", add_policy(x, 1, 2)));
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(producer.send("DelPolicy", del_policy(x)));
    } else {
      ASSERT_TRUE(producer.send("AddPolicy", add_policy("inactive", 0, 1, false)));
      ASSERT_TRUE(producer.send("DelPolicy", del_policy(x)));
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(producer.send("AddPolicy", add_policy(x, 1, 2)));
    }
    // Deleting x once more withdraws it exactly when it is still stored; the markers' withdrawals
    // frame that probe.
    ASSERT_TRUE(producer.send("DelPolicy", del_policy(v)));
    ASSERT_TRUE(producer.send("DelPolicy", del_policy(x)));
    ASSERT_TRUE(producer.send("DelPolicy", del_policy(w)));
    withdrawn_until(*withdrawals, v);
    std::vector<std::string> probe = withdrawn_until(*withdrawals, w);
    EXPECT_EQ(probe, delete_last ? std::vector<std::string>{} : std::vector<std::string>{x})
        << engine->stderr_text();
  }

  // One long run.
  std::vector<FeedMessage> heavy;
  add_fillers(heavy, "heavy-", kHeavy);
  publish_in_chunks(heavy);
  wait_for_run(*stats, kFillers + kHeavy);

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
