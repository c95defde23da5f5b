// Reruns that keep results: the same scenario run by two engines, one keeping the results of
// unchanged policies and one calculating every policy, must publish the same records; and a link
// taken out that the path does not take but that lies on the run towards a node of the path makes
// the policy be calculated again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/publishing.h"
#include "engine/run.h"
#include "fakes.h"
#include "feed/in_process.h"
#include "feed/messages.h"
#include "feed/network.h"
#include "support/seeded_gen.h"

namespace qv::reuse_test {
namespace {

using test::FakeBus;
using test::FakeClock;
using test::Gen;

struct Side {
  explicit Side(bool keep) : keep_results(keep) {}
  bool keep_results;
  FakeBus bus;
  FakeClock clock;
  Engine engine{bus, clock, make_engine_state(clock)};

  void run(const std::string& time) {
    clock.local = time;
    RunOperations ops = default_run_operations();
    ops.reuse_results = keep_results;
    carry_out_run(engine, RunKind::kRapid, ops);
    publish_results(engine);
  }
};

// One run of both sides, whose records must be the same; the results the keeping side kept.
u64 run_both(Side& on, Side& off, const std::string& time) {
  on.bus.clear();
  off.bus.clear();
  const u64 before = on.engine.state.reuse.reused;
  on.run(time);
  off.run(time);
  std::vector<std::string> a;
  std::vector<std::string> b;
  for (const auto& s : on.bus.sent) a.push_back(s.topic + " " + s.value);
  for (const auto& s : off.bus.sent) b.push_back(s.topic + " " + s.value);
  EXPECT_EQ(a, b) << time;
  return on.engine.state.reuse.reused - before;
}

// Every node's links at once, as the feed sends them, with some taken out.
std::vector<feed::FeedMessage> links_without(const feed::Network& net, const feed::FeedOptions& o,
                                             i32 node, const std::set<std::size_t>& removed) {
  return {feed::node_links_message(net, o, node, {removed.begin(), removed.end()})};
}

feed::Network grid(int width, int height, Gen& gen) {
  feed::Network net;
  for (int i = 0; i < width * height; ++i) net.nodes.push_back({"g" + std::to_string(i), {}, {}});
  auto add = [&](int a, int b) {
    net.links.push_back({a, b, gen.chance(0.15) ? 2 : 1, feed::kDefaultBandwidth, false});
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int n = y * width + x;
      if (x + 1 < width) add(n, n + 1);
      if (y + 1 < height) add(n, n + width);
    }
  }
  return net;
}

feed::Network ring_with_chords(int n, Gen& gen) {
  feed::Network net;
  for (int i = 0; i < n; ++i) net.nodes.push_back({"r" + std::to_string(i), {}, {}});
  for (int i = 0; i < n; ++i) {
    net.links.push_back({i, (i + 1) % n, gen.between(1, 3), feed::kDefaultBandwidth, false});
  }
  for (int c = 0; c < n / 4; ++c) {
    const int a = gen.between(0, n - 1);
    const int b = gen.between(0, n - 1);
    if (a != b) net.links.push_back({a, b, gen.between(2, 6), feed::kDefaultBandwidth, false});
  }
  return net;
}

struct Scenario {
  const char* family;
  bool ospf;
  int mesh_share;  // percent of the nodes the mesh template admits
  int policies;    // random policies of each kind
  bool removals;   // every change takes one more link out of a node's list
};

TEST(RerunReuse, SameOutputsWithAndWithoutKeptResults) {
  const Scenario scenarios[] = {
      {"grid", false, 100, 0, false},     {"grid", true, 60, 0, false},
      {"ring", false, 100, 0, false},     {"geometric", false, 50, 0, false},
      {"geometric", true, 100, 0, false}, {"grid", false, 100, 1, false},
      {"geometric", false, 70, 1, false}, {"grid", false, 100, 0, true},
      {"ring", true, 100, 0, true},       {"geometric", false, 100, 1, true},
  };
  u64 runs = 0;
  u64 records = 0;
  u64 kept = 0;
  u64 policies = 0;
  for (u32 seed = 1; seed <= 3; ++seed) {
    for (const Scenario& sc : scenarios) {
      SCOPED_TRACE(std::string(sc.family) + (sc.ospf ? " ospf" : " isis") +
                   (sc.removals ? " removals" : "") + " seed " + std::to_string(seed));
      Gen gen(seed * 7919u + static_cast<u32>(sc.mesh_share) + (sc.ospf ? 1u : 0u));
      feed::Network net = std::string(sc.family) == "grid" ? grid(5, 4, gen)
                          : std::string(sc.family) == "ring"
                              ? ring_with_chords(14, gen)
                              : feed::random_geometric_network(24, seed);
      feed::FeedOptions o;
      o.ospf = sc.ospf;
      o.seed = seed;
      o.mesh_nodes = static_cast<i32>(net.nodes.size()) * sc.mesh_share / 100;
      o.policies = sc.policies;

      Side on(true);
      Side off(false);
      auto feed_both = [&](const std::vector<feed::FeedMessage>& messages) {
        feed::feed_messages(on.engine, messages);
        feed::feed_messages(off.engine, messages);
      };
      auto run_both = [&](const std::string& time) {
        on.bus.clear();
        off.bus.clear();
        const u64 before = on.engine.state.reuse.reused;
        on.run(time);
        off.run(time);
        ++runs;
        records += on.bus.sent.size();
        kept += on.engine.state.reuse.reused - before;
        ASSERT_EQ(on.bus.sent.size(), off.bus.sent.size()) << time;
        for (std::size_t i = 0; i < on.bus.sent.size(); ++i) {
          ASSERT_EQ(on.bus.sent[i].topic, off.bus.sent[i].topic) << time << " record " << i;
          ASSERT_EQ(on.bus.sent[i].value, off.bus.sent[i].value) << time << " record " << i;
        }
      };

      feed_both(feed::all_messages(net, o));
      run_both("2023-11-14 22:00:00.000");
      policies += on.engine.state.policies.size();

      std::vector<std::set<std::size_t>> removed(net.nodes.size());
      const i32 nodes = static_cast<i32>(net.nodes.size());
      for (int step = 0; step < 8; ++step) {
        const i32 node = gen.between(0, nodes - 1);
        std::vector<std::size_t> own;
        for (std::size_t l = 0; l < net.links.size(); ++l) {
          if (net.links[l].a == node || net.links[l].b == node) own.push_back(l);
        }
        switch (sc.removals ? (gen.chance(0.25) ? 6 : 0) : gen.between(0, 5)) {
          case 0:
          case 1:  // a link taken out of one node's list
            if (!own.empty()) removed[static_cast<std::size_t>(node)].insert(gen.pick(own));
            feed_both(links_without(net, o, node, removed[static_cast<std::size_t>(node)]));
            break;
          case 2:  // the node's links back
            removed[static_cast<std::size_t>(node)].clear();
            feed_both(links_without(net, o, node, {}));
            break;
          case 3:  // the same list again
            feed_both(links_without(net, o, node, removed[static_cast<std::size_t>(node)]));
            break;
          case 4: {  // a metric changed on both ends
            if (own.empty()) break;
            const std::size_t l = gen.pick(own);
            net.links[l].metric += gen.between(-1, 2);
            net.links[l].metric = std::max(net.links[l].metric, 1);
            for (i32 end : {net.links[l].a, net.links[l].b}) {
              feed_both(links_without(net, o, end, removed[static_cast<std::size_t>(end)]));
            }
            break;
          }
          case 6: {  // the node's whole list deleted
            std::string del = "[\"del\"," + std::to_string(o.topology_id) + ",\"" +
                              (o.ospf ? "ospf_links" : "isis_links") + "\",\"" +
                              feed::node_id(o, node) + "\",null]";
            feed_both({{"AddRoute", del}});
            removed[static_cast<std::size_t>(node)].insert(own.begin(), own.end());
            break;
          }
          case 5: {  // debugging switched for one policy
            const auto& all = on.engine.state.policies;
            if (all.empty()) break;
            auto it = all.begin();
            std::advance(it, gen.between(0, static_cast<int>(all.size()) - 1));
            const std::string name = it->first;
            for (Side* side : {&on, &off}) {
              NameList& debug = side->engine.state.debug_policies;
              if (debug.contains(name)) {
                debug.remove_if([&](const std::string& n) { return n == name; });
              } else {
                debug.add(name);
              }
            }
            break;
          }
        }
        char time[40];
        std::snprintf(time, sizeof time, "2023-11-14 22:%02d:00.000", step + 1);
        run_both(time);
        // A failed comparison stops the scenario: the rest would only repeat it.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  std::printf(
      "kept-result differential: %llu runs, %llu policies, %llu records compared, %llu "
      "results kept\n",
      static_cast<unsigned long long>(runs), static_cast<unsigned long long>(policies),
      static_cast<unsigned long long>(records), static_cast<unsigned long long>(kept));
  std::fflush(stdout);
  // The comparison means little unless results were kept along the way.
  EXPECT_GT(kept, 0u);
}

// 0 - 1 - 2, 1 - 3, 0 - 4, unit metrics, a mesh over all five. Node 1's list loses its link to 3:
// that link lies on the paths to 3 and, for the paths from 3 (3 -> 0 over 3 - 1 - 0, say), on
// the run towards a node of the path but not on the path: those eight are calculated again. It
// lies on the run rooted at 1 that the calculation of 0 -> 2 reads, but on no shortest path
// towards a node of that path: 0 -> 2 keeps its result, as do eleven others.
TEST(RerunReuse, RemovedLinkOnTheRunTowardsANodeOfThePathCalculatesAgain) {
  feed::Network net;
  for (int i = 0; i < 5; ++i) net.nodes.push_back({"n" + std::to_string(i), {}, {}});
  for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {1, 3}, {0, 4}}) {
    net.links.push_back({a, b, 1, feed::kDefaultBandwidth, false});
  }
  feed::FeedOptions o;
  o.mesh_nodes = 5;

  Side on(true);
  Side off(false);
  for (Side* side : {&on, &off}) feed::feed_messages(side->engine, feed::all_messages(net, o));
  auto failed = [&] {
    std::size_t n = 0;
    for (const auto& [name, policy] : on.engine.state.policies) n += policy.success ? 0 : 1;
    return n;
  };
  run_both(on, off, "2023-11-14 22:00:00.000");
  ASSERT_EQ(on.engine.state.policies.size(), 20u);
  ASSERT_EQ(failed(), 0u);

  EXPECT_EQ(run_both(on, off, "2023-11-14 22:01:00.000"), 20u);  // nothing changed

  const std::size_t one_three = 2;
  for (Side* side : {&on, &off}) {
    feed::feed_messages(side->engine, links_without(net, o, 1, {one_three}));
  }
  EXPECT_EQ(run_both(on, off, "2023-11-14 22:02:00.000"), 12u);
  // Node 1 no longer reaches 3, so neither do 0, 2 and 4.
  EXPECT_EQ(failed(), 4u);
}

// Policies added by configuration, not by a template: the first calculation changes the record it
// started from (outcome, route key, MSD), so the next run starts from the record it left. Those of
// one dynamic IGP candidate path keep their results from that run on, the others are calculated.
TEST(RerunReuse, ConfiguredPoliciesKeepTheirResultsFromTheFirstRerun) {
  Gen gen(11);
  feed::Network net = ring_with_chords(12, gen);
  feed::FeedOptions o;
  o.policies = 3;

  Side on(true);
  Side off(false);
  for (Side* side : {&on, &off}) feed::feed_messages(side->engine, feed::all_messages(net, o));
  run_both(on, off, "2023-11-14 22:00:00.000");
  u64 plain = 0;
  for (const auto& [name, policy] : on.engine.state.policies) {
    plain += name.starts_with("srte-igp-") && policy.success ? 1 : 0;
  }
  ASSERT_GT(plain, 0u);

  // Every list sent again as it was: the stores are unchanged, every policy is calculated.
  auto resend = [&] {
    for (i32 node = 0; node < static_cast<i32>(net.nodes.size()); ++node) {
      for (Side* side : {&on, &off}) {
        feed::feed_messages(side->engine, links_without(net, o, node, {}));
      }
    }
  };
  resend();
  EXPECT_EQ(run_both(on, off, "2023-11-14 22:01:00.000"), plain);
  resend();
  EXPECT_EQ(run_both(on, off, "2023-11-14 22:02:00.000"), plain);
}

}  // namespace
}  // namespace qv::reuse_test
