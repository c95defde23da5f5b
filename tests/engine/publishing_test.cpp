/*
 * Checks what is published after a calculation, using an engine fixture on a fake bus.
 * publish_results sends a record per name of the successful list, then of the failed list, then
 * bandwidth records for each router-id of each stored topology and each egress node, and it clears
 * both lists. run_pass sends a due keepalive first, polls and commits, publishes results and ends
 * with a flush that keeps sending due keepalives while it waits. summary turns records into short
 * lines for comparison.
 */
#include "engine/publishing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_loop.h"
#include "engine_fixture.h"
#include "fakes.h"

namespace qv {
namespace {

using test::FakeBus;
using test::FakeClock;
using test::install_logger;
using test::message_set;

// The policy has a valid config; naming a template makes its kind "mesh".
Policy policy(std::optional<std::string> mesh_template = std::nullopt) {
  Policy p;
  p.valid_config = true;
  p.last_config_update_time = "t";
  p.mesh_template_name = std::move(mesh_template);
  return p;
}

IgpLink link(const std::string& key) {
  IgpLink l;
  l.route_key = key;
  return l;
}

class Publishing : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    EngineState& s = engine.state;
    s.policies["a"] = policy();
    s.policies["m"] = policy("tmpl");
    Topology t3;
    t3.isis_links["0000.0000.0009"] = {link("l9")};
    Topology tneg;
    tneg.ospf_links["1.1.1.1"] = {link("o1")};
    tneg.isis_links["0000.0000.0002"] = {};
    tneg.isis_links["0000.0000.0001"] = {link("l1a"), link("l1b")};
    s.topology_database[3] = t3;
    s.topology_database[-5] = tneg;
    ConfiguredEgressPeer peer;
    peer.remote_ip = "10.0.0.1";
    s.epe_database.configured_egress_nodes["9.9.9.9"] = {peer};
    s.epe_database.configured_egress_nodes["8.8.8.8"] = {};
  }
};

// "topic item0 item1 item2" of every record, log lines as "log <text>".
std::vector<std::string> summary(const FakeBus& bus) {
  std::vector<std::string> out;
  for (const auto& s : bus.sent) {
    // Every record is a JSON array; a log record carries its text as the third item.
    auto a = boost::json::parse(s.value).as_array();
    if (s.topic == "PolicyEngineLog") {
      out.push_back("log " + std::string(a[2].as_string()));
      continue;
    }
    std::string line = s.topic;
    // The policy record is checked on its own: only the leading items here.
    std::size_t items = s.topic == "UpdatePolicy" ? 2 : 3;
    for (std::size_t i = 0; i < items; ++i) line += " " + boost::json::serialize(a[i]);
    out.push_back(line);
  }
  return out;
}

TEST_F(Publishing, SuccessfulThenFailedThenBandwidthIgpBeforeEgress) {
  // "ghost" is not stored, so it is logged and skipped and the remaining names go on. "a" sits in
  // both lists and is sent twice.
  engine.state.successful_list = {"m", "ghost", "a"};
  engine.state.failed_list = {"a"};
  publish_results(engine);
  // The order expected here: topology -5 before 3, IS-IS before OSPF within a topology, router-ids
  // ascending, and egress nodes ascending.
  EXPECT_EQ(summary(bus),
            (std::vector<std::string>{
                "log Updating successful policies",
                "log Sending updated policy m to kafka",
                R"(UpdatePolicy "m" "mesh")",
                "log Sending updated policy ghost to kafka",
                "log Unable to send updated policy ghost to kafka: policy not present in policies",
                "log Sending updated policy a to kafka",
                R"(UpdatePolicy "a" "normal")",
                "log Updating failed policies",
                "log Sending failed policy a to kafka",
                R"(UpdatePolicy "a" "normal")",
                "log Sending topologies bandwidth update to kafka",
                "log Sending links for router-id 0000.0000.0001",
                R"(UpdateBandwidth -5 "isis" "0000.0000.0001")",
                "log Sending links for router-id 0000.0000.0002",
                R"(UpdateBandwidth -5 "isis" "0000.0000.0002")",
                "log Sending links for router-id 1.1.1.1",
                R"(UpdateBandwidth -5 "ospf" "1.1.1.1")",
                "log Sending links for router-id 0000.0000.0009",
                R"(UpdateBandwidth 3 "isis" "0000.0000.0009")",
                "log Sending egress peers for router-id 8.8.8.8",
                R"(UpdateBandwidth "epe" "bgp" "8.8.8.8")",
                "log Sending egress peers for router-id 9.9.9.9",
                R"(UpdateBandwidth "epe" "bgp" "9.9.9.9")",
            }));
  const std::string a = json::to_json(engine.state.policies["a"]);
  const std::string m = json::to_json(engine.state.policies["m"]);
  EXPECT_EQ(bus.on("UpdatePolicy"),
            (std::vector<std::string>{R"(["m","mesh",)" + m + "]", R"(["a","normal",)" + a + "]",
                                      R"(["a","normal",)" + a + "]"}));
  EXPECT_EQ(bus.on("UpdateBandwidth")[0], R"([-5,"isis","0000.0000.0001",[)" +
                                              json::to_json(link("l1a")) + "," +
                                              json::to_json(link("l1b")) + "]]");
  // An empty link list still goes out, as an empty array.
  EXPECT_EQ(bus.on("UpdateBandwidth")[1], R"([-5,"isis","0000.0000.0002",[]])");
  EXPECT_TRUE(engine.state.successful_list.empty());
  EXPECT_TRUE(engine.state.failed_list.empty());

  bus.clear();
  // With both lists emptied, a second call sends nothing, bandwidth records included.
  publish_results(engine);
  EXPECT_TRUE(bus.sent.empty());
}

TEST_F(Publishing, FailedListAloneAlsoSendsTheBandwidthState) {
  engine.state.failed_list = {"ghost"};
  publish_results(engine);
  EXPECT_EQ(bus.on("UpdatePolicy").size(), 0u);
  // A failed list holding only an unknown name still sends the six bandwidth records.
  EXPECT_EQ(bus.on("UpdateBandwidth").size(), 6u);
}

TEST_F(Publishing, OnePassSendsKeepaliveFirstResultsLastThenFlushes) {
  // The clock is one second past keepalive_second, so a keepalive is due when the pass starts.
  clock.utc = engine.state.keepalive_second + 1;
  engine.state.successful_list = {"a"};
  bus.polls.push_back({message_set("ConfigUpdate", {"[1,2,3,4,5]"})});
  install_logger(LevelFilter::kInfo);
  run_pass(engine);
  std::vector<std::string> order;
  // Each event is cut before its second space, keeping "publish <topic>". Events with fewer
  // spaces, such as "mark 1" or "flush", stay whole because the second find returns npos.
  for (const auto& ev : bus.events) order.push_back(ev.substr(0, ev.find(' ', ev.find(' ') + 1)));
  EXPECT_EQ(order, (std::vector<std::string>{
                       "publish PolicyEngineSignal", "poll", "mark 1", "commit",
                       "publish UpdatePolicy", "publish UpdateBandwidth", "publish UpdateBandwidth",
                       "publish UpdateBandwidth", "publish UpdateBandwidth",
                       "publish UpdateBandwidth", "publish UpdateBandwidth", "flush"}));
}

// Delivering a large backlog at the end of a pass may take seconds: the closing flush lets the due
// keepalive out while it waits, once a second.
TEST_F(Publishing, TheClosingFlushSendsTheDueKeepaliveWhileItWaits) {
  engine.state.keepalive_second = clock.utc;
  const i64 start = clock.utc;
  engine.state.successful_list = {"a"};
  install_logger(LevelFilter::kInfo);
  bus.flushing = [&](const std::function<void()>& while_waiting) {
    // Slices 10, 20 and 30 each move the clock one second, and while_waiting runs after every
    // slice.
    for (int slice = 1; slice <= 35; ++slice) {  // 3.5 s in slices of 100 ms
      if (slice % 10 == 0) ++clock.utc;
      while_waiting();
    }
  };
  run_pass(engine);
  auto flush = std::find(bus.events.begin(), bus.events.end(), "flush");
  ASSERT_NE(flush, bus.events.end());
  auto keepalive = [](i64 second) {
    return "publish PolicyEngineSignal [\"keepalive\"," + std::to_string(second) + "]";
  };
  // Exactly three keepalives follow the flush event, carrying start, start+1 and start+2, one for
  // each whole second that passed.
  EXPECT_EQ(
      std::vector<std::string>(std::next(flush), bus.events.end()),
      (std::vector<std::string>{keepalive(start), keepalive(start + 1), keepalive(start + 2)}));
}

}  // namespace
}  // namespace qv
