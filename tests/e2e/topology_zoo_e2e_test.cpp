// The whole engine on the real maps of the topology zoo, as IS-IS and as OSPF: every kind of
// policy and a mesh template, then one link removed. Every answer is checked against oracles of
// its own, not against stored outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "e2e/zoo_oracle.h"
#include "feed/broker.h"
#include "feed/gml.h"
#include "feed/messages.h"
#include "feed/summary.h"
#include "kafka/topics.h"
#include "tools/zoo_files.h"

namespace qv::e2e {
namespace {

using feed::EngineOutput;
using feed::FeedMessage;
using feed::FeedOptions;
using feed::Network;

constexpr i32 kMeshNodes = 30;

// One broker and one engine for every map; each map starts with the restart signal.
class TopologyZooE2e : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC0", 1);
    unsetenv("SPDLOG_LEVEL");
    broker_ = new KafkaBroker();
    if (broker_->ready()) engine_ = start_engine(*broker_).release();
  }
  static void TearDownTestSuite() {
    if (engine_ != nullptr) engine_->stop();
    delete engine_;
    delete broker_;
    engine_ = nullptr;
    broker_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(broker_ != nullptr && broker_->ready());
    ASSERT_TRUE(engine_ != nullptr && engine_->running());
  }

  // Sends records and waits until the engine's group has read past them.
  void send_and_wait_consumed(const std::string& topic, const std::string& value) {
    TestProducer producer(broker_->address());
    auto offset = producer.send(topic, value);
    ASSERT_TRUE(offset);
    TestConsumer group(broker_->address(), std::string(kConsumerGroup));
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (group.committed(topic).value_or(-1) <= *offset) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "engine did not read " << topic;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Clears the engine and gives it short scheduling delays, so that one feed makes one run.
  void reset_engine() {
    send_and_wait_consumed("PolicyServerSignal", R"([null,"init",null,null,null])");
    send_and_wait_consumed(
        "ConfigUpdate",
        R"([null,"general_config",null,{"spf_delay":400,"spf_holddown":400,"spf_rapid_runs":3},null])");
  }

  // Publishes the messages and reads the engine's answers until `done` holds and nothing new has
  // come for longer than the scheduling delay.
  EngineOutput publish_and_watch(const std::vector<FeedMessage>& messages,
                                 const std::function<bool(const EngineOutput&)>& done) {
    feed::TopicReader reader(broker_->address(),
                             {"UpdatePolicy", "UpdateBandwidth", "PolicyRecalcStats"});
    EXPECT_TRUE(reader.ok()) << reader.error();
    feed::FeedProducer producer(broker_->address());
    EXPECT_TRUE(producer.publish(messages)) << producer.error();
    EngineOutput out;
    auto deadline = std::chrono::steady_clock::now() + 90s;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto r = reader.next(200ms)) {
        feed::take_record(out, *r);
        last = std::chrono::steady_clock::now();
      } else if (done(out) && std::chrono::steady_clock::now() - last > 1200ms) {
        return out;
      }
    }
    ADD_FAILURE() << "the engine did not answer every policy; runs seen " << out.runs;
    return out;
  }

  static KafkaBroker* broker_;
  static ChildProcess* engine_;
};

KafkaBroker* TopologyZooE2e::broker_ = nullptr;
ChildProcess* TopologyZooE2e::engine_ = nullptr;

struct Checked {
  std::map<std::string, i32> calculated;    // per kind
  std::map<DirectedLink, i32> sr_link_use;  // SR-TE policies forwarded over each link
};

// Every oracle over one answer of the engine. `removed` is the link taken out, if any.
void check_answers(const Network& net, const FeedOptions& o, const EngineOutput& out,
                   const std::vector<std::string>& names, std::optional<DirectedLink> removed,
                   Checked& c) {
  Oracle oracle(net, removed);
  std::map<std::string, std::set<DirectedLink>> used;  // links per policy, by direction
  const std::size_t nodes = net.nodes.size();
  for (const auto& [name, p] : out.policies) {
    SCOPED_TRACE(name);
    const std::string kind = feed::policy_kind_of(name);
    if (!p.success) continue;
    ++c.calculated[kind];
    if (kind == "epe-only") {
      ASSERT_TRUE(p.sid_lists && !p.sid_lists->empty());
      continue;
    }
    auto head = node_of_loopback(p.headend.value_or(""), nodes);
    auto end = node_of_loopback(p.endpoint.value_or(""), nodes);
    ASSERT_TRUE(head && end);
    std::set<DirectedLink> links;
    if (p.rsvp_te.value_or(false)) {
      ASSERT_TRUE(p.rsvp_ero);
      i64 cost = 0;
      Oracle::Walk w = oracle.follow_ero(*p.rsvp_ero, *head, *end, cost);
      EXPECT_TRUE(w.ok) << w.why;
      EXPECT_EQ(p.aggregate_metric, cost);
      links = w.links;
    } else {
      ASSERT_TRUE(p.sid_lists && !p.sid_lists->empty());
      for (const SidList& list : *p.sid_lists) {
        Oracle::Walk w = oracle.forward(list, *head, *end, o.srgb_base);
        EXPECT_TRUE(w.ok) << w.why << " in " << json::to_json(list);
        links.insert(w.links.begin(), w.links.end());
      }
      for (const DirectedLink& d : links) ++c.sr_link_use[d];
    }
    if (kind == "srte-igp" || kind == "srte-te" || kind == "mesh") {
      EXPECT_EQ(p.aggregate_metric, oracle.distance(*head, *end));
    }
    for (const DirectedLink& d : links) {
      if (kind == "srte-affinity") {
        EXPECT_FALSE(net.links[d.first].excluded_affinity) << "link " << d.first;
      }
      if (removed) {
        EXPECT_NE(d, *removed) << "uses the removed link";
      }
      used[name].insert(d);
    }
  }
  // Disjoint pairs share no link in the same direction.
  for (const std::string& name : names) {
    if (feed::policy_kind_of(name) != "srte-disjoint" || name.back() != 'a') continue;
    std::string other = name.substr(0, name.size() - 1) + "b";
    if (!used.contains(name) || !used.contains(other)) continue;
    for (const DirectedLink& d : used[name]) {
      EXPECT_FALSE(used[other].contains(d)) << name << " link " << d.first;
    }
  }
  // A preempted policy of a bandwidth pair no longer shares a link too narrow for both.
  for (const std::string& name : names) {
    if (feed::policy_kind_of(name) != "srte-bandwidth" || name.back() != 'a') continue;
    std::string other = name.substr(0, name.size() - 1) + "b";
    if (!used.contains(name) || !used.contains(other)) continue;
    const i64 both =
        out.policies.at(name).bandwidth.value_or(0) + out.policies.at(other).bandwidth.value_or(0);
    for (const DirectedLink& d : used[name]) {
      if (used[other].contains(d)) {
        EXPECT_GE(net.links[d.first].bandwidth, both) << name << " link " << d.first;
      }
    }
  }
  // The bandwidth ledger: fed value minus the successful policies held at or above each priority.
  auto ledger = [&](const std::vector<i64>& unreserved, i64 fed,
                    const std::map<i32, std::vector<std::string>>& held, const std::string& what) {
    ASSERT_EQ(unreserved.size(), 8u) << what;
    for (i32 priority = 0; priority < 8; ++priority) {
      i64 expected = fed;
      for (const auto& [hold, holders] : held) {
        if (hold > priority) continue;
        for (const std::string& h : holders) {
          auto it = out.policies.find(h);
          ASSERT_TRUE(it != out.policies.end() && it->second.success) << what << " holds " << h;
          expected -= it->second.bandwidth.value_or(0);
        }
      }
      EXPECT_EQ(unreserved[static_cast<std::size_t>(priority)], expected)
          << what << " at priority " << priority;
    }
  };
  for (const auto& [key, list] : out.links) {
    for (const IgpLink& l : list) {
      auto link = link_of_address(l.ipv4_interface_address.value_or(""), net.links.size());
      ASSERT_TRUE(link) << key;
      ledger(*l.bgp_ls_attributes->unreserved_bandwidth, net.links[link->first].bandwidth,
             l.provisioned_policies.value_or(std::map<i32, std::vector<std::string>>{}), key);
    }
  }
  for (const auto& [router, peers] : out.peers) {
    for (const ConfiguredEgressPeer& peer : peers) {
      ledger(peer.unreserved_bandwidth.value_or(std::vector<i64>{}), feed::kDefaultBandwidth,
             peer.provisioned_policies.value_or(std::map<i32, std::vector<std::string>>{}),
             router + " peer " + peer.remote_ip);
    }
  }
}

TEST_P(TopologyZooE2e, EveryPolicyKindOnTheMapAndAfterALinkGoes) {
  QV_ZOO_TEXT(text, GetParam());
  auto graph = feed::read_gml_graph(text);
  ASSERT_TRUE(graph) << graph.reason();
  auto converted = feed::network_from_gml(*graph);
  ASSERT_TRUE(converted) << converted.reason();
  const Network& net = *converted;
  const i32 admitted = std::min<i32>(kMeshNodes, static_cast<i32>(net.nodes.size()));

  for (bool ospf : {false, true}) {
    SCOPED_TRACE(ospf ? "OSPF" : "IS-IS");
    FeedOptions o;
    o.ospf = ospf;
    o.topology_id = 1;
    o.egress_peers = 4;
    o.mesh_nodes = admitted;
    o.policies = 4;
    o.seed = 18;
    // Policy bandwidths up to half the smallest link, so some of them compete.
    i64 smallest = feed::kDefaultBandwidth;
    for (const auto& l : net.links) smallest = std::min(smallest, l.bandwidth);
    o.policy_bandwidth = smallest / 2;
    std::vector<std::string> names;
    feed::random_policies(net, o, &names);
    auto all_answered = [&](const EngineOutput& out) {
      std::size_t mesh = 0;
      for (const auto& [name, kind] : out.kinds) mesh += kind == "mesh" ? 1 : 0;
      for (const std::string& n : names) {
        if (!out.policies.contains(n)) return false;
      }
      return out.runs > 0 && mesh == static_cast<std::size_t>(admitted * (admitted - 1));
    };

    reset_engine();
    EngineOutput first = publish_and_watch(feed::all_messages(net, o), all_answered);
    Checked before;
    check_answers(net, o, first, names, std::nullopt, before);

    // The mesh: one "mesh" policy per ordered pair of admitted nodes, each with its own index.
    std::set<i32> indexes;
    std::size_t mesh = 0;
    for (const auto& [name, kind] : first.kinds) {
      if (kind != "mesh") continue;
      ++mesh;
      ASSERT_TRUE(first.policies.at(name).policy_index) << name;
      indexes.insert(*first.policies.at(name).policy_index);
    }
    EXPECT_EQ(mesh, static_cast<std::size_t>(admitted * (admitted - 1)));
    EXPECT_EQ(indexes.size(), mesh);

    // Every kind is calculated at least once on every map.
    for (std::string_view kind : feed::kPolicyKinds) {
      EXPECT_GT(before.calculated[std::string(kind)], 0) << kind;
    }
    EXPECT_GT(before.calculated["mesh"], 0);

    // Take out the link most SR-TE policies use, by re-sending its source node's links.
    ASSERT_FALSE(before.sr_link_use.empty());
    DirectedLink removed = before.sr_link_use.begin()->first;
    for (const auto& [link, count] : before.sr_link_use) {
      if (count > before.sr_link_use[removed]) removed = link;
    }
    const auto& nl = net.links[removed.first];
    const i32 source = removed.second ? nl.b : nl.a;
    EngineOutput second = publish_and_watch(
        {feed::node_links_message(net, o, source, {removed.first})}, all_answered);
    Checked after;
    check_answers(net, o, second, names, removed, after);
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, TopologyZooE2e, ::testing::ValuesIn(test::kZooFiles),
                         [](const auto& p) {
                           std::string name = p.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qv::e2e
