#include "engine/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bandwidth/preemption.h"
#include "engine/messages.h"
#include "engine/publishing.h"
#include "engine/scheduling.h"
#include "handler_fixture.h"
#include "json/codec.h"
#include "json/record_digest.h"
#include "support/builders.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;

Policy make_policy(std::optional<i32> setup_priority = {}, bool valid = true) {
  Policy p;
  p.valid_config = valid;
  p.setup_priority = setup_priority;
  return p;
}

// A calculation that records the order, succeeds unless told otherwise, and kicks what it is told.
struct FakeCalculation {
  Names order;
  std::map<std::string, Names> kicks;
  std::set<std::string> failing;
  std::map<std::string, u32> cache_hits;  // SPF-cache entries the calculation leaves, by source
  test::FakeClock* clock = nullptr;

  PolicyCalculation operator()(const std::string& name, std::map<std::string, Policy>& policies,
                               CalcContext& ctx, bool) {
    order.push_back(name);
    if (clock) {
      clock->wall += 3;
      clock->mono += std::chrono::milliseconds(7);
    }
    for (const auto& [node, hits] : cache_hits) ctx.spf_cache[1][node].hits = hits;
    auto it = policies.find(name);
    if (it != policies.end()) it->second.success = failing.count(name) == 0;
    return {failing.count(name) == 0, kicks[name]};
  }
};

class Run : public test::HandlerTest {
 protected:
  FakeCalculation calc;
  // Template name to what the fake expansion generates for it.
  std::map<std::string, std::map<std::string, Policy>> generated;
  Names expanded;

  RunOperations operations() {
    RunOperations ops;
    ops.calculate = [this](const std::string& n, std::map<std::string, Policy>& policies,
                           CalcContext& ctx, bool d) { return calc(n, policies, ctx, d); };
    ops.expand = [this](const std::string& name, const MeshTemplate&, EngineState& s, LogSink&,
                        bool, const GeneratedPolicySink& sink) {
      expanded.push_back(name);
      for (const auto& [policy_name, p] : generated[name]) {
        s.policy_id_manager.get_policy_index(policy_name);
        sink(policy_name, p);
      }
    };
    return ops;
  }

  // One run, as in a pass whose previous publishing step emptied the result lists.
  void run(RunKind kind = RunKind::kRapid) {
    bus.clear();
    engine.state.successful_list.clear();
    engine.state.failed_list.clear();
    engine.state.scheduled = true;
    engine.state.full_recalculation = true;
    carry_out_run(engine, kind, operations());
  }

  Lines stats() const { return bus.on("PolicyRecalcStats"); }
};

TEST_F(Run, QueueIsOrderedBySetupPriorityStablyWithMissingOnesLast) {
  auto& p = engine.state.policies;
  p["a"] = make_policy(3);
  p["b"] = make_policy();
  p["c"] = make_policy(0);
  p["d"] = make_policy(3);
  p["e"] = make_policy(1, false);  // not valid: not calculated, counted or published
  Policy shut = make_policy(2);
  shut.shutdown = true;  // handed to the calculation, which fails it
  p["f"] = shut;
  calc.failing = {"f"};
  run();
  EXPECT_EQ(calc.order, (Names{"c", "f", "a", "d", "b"}));
  EXPECT_EQ(engine.state.successful_list, (Names{"c", "a", "d", "b"}));
  EXPECT_EQ(engine.state.failed_list, (Names{"f"}));
  EXPECT_EQ(lines(),
            (Lines{"debug: Kicking policies before recalculation", "debug: Sorting policies",
                   "debug: Clearing SPF caches", "debug: Processing policy: c",
                   "debug: Successfully calculated policy: c", "debug: Processing policy: f",
                   "debug: Policy: f - all candidate paths failed", "debug: Processing policy: a",
                   "debug: Successfully calculated policy: a", "debug: Processing policy: d",
                   "debug: Successfully calculated policy: d", "debug: Processing policy: b",
                   "debug: Successfully calculated policy: b",
                   "info: Calculated 4 successful policies, 1 failed policies in 0 "
                   "miliseconds, SPF cache hits 0"}));
}

TEST_F(Run, EqualPrioritiesKeepTheirListOrderInLargeQueues) {
  Names expected[3];
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d", i);
    engine.state.policies[name] = make_policy(i % 3);
    expected[i % 3].push_back(name);
  }
  run();
  Names order;
  for (const auto& group : expected) order.insert(order.end(), group.begin(), group.end());
  EXPECT_EQ(calc.order, order);
}

TEST_F(Run, KickedPoliciesAreCalculatedAgainUnlessStillWaiting) {
  auto& p = engine.state.policies;
  p["b"] = make_policy(0);
  p["a"] = make_policy(1);
  p["c"] = make_policy(2);
  calc.kicks["a"] = {"b", "c", "b"};  // c is still waiting; b only once
  calc.failing = {"b"};
  run();
  EXPECT_EQ(calc.order, (Names{"b", "a", "c", "b"}));
  EXPECT_EQ(engine.state.successful_list, (Names{"a", "c"}));
  EXPECT_EQ(engine.state.failed_list, (Names{"b", "b"}));
  Lines l = lines();
  EXPECT_EQ(std::count(l.begin(), l.end(), "debug: While calculating policy a, kicked policy b"),
            1);
  EXPECT_EQ(std::count(l.begin(), l.end(), "debug: While calculating policy a, kicked policy c"),
            0);
  EXPECT_EQ(l.back(),
            "info: Calculated 2 successful policies, 2 failed policies in 0 miliseconds, SPF cache "
            "hits 0");
}

// Two policies that keep preempting each other would otherwise requeue each other for ever.
TEST_F(Run, AKickedPolicyIsRequeuedAtMostEightTimesPerRun) {
  auto& p = engine.state.policies;
  p["a"] = make_policy(0);
  p["b"] = make_policy(1);
  calc.kicks["a"] = {"b"};
  calc.kicks["b"] = {"a"};
  run();
  // a, b first; then each requeued 8 times, alternating.
  EXPECT_EQ(calc.order.size(), 18u);
  EXPECT_EQ(std::count(calc.order.begin(), calc.order.end(), "a"), 9);
  Lines l = lines();
  EXPECT_EQ(std::count(l.begin(), l.end(),
                       "debug: Policy a kicked too often in one run, not recalculated again"),
            1);
  EXPECT_EQ(std::count(l.begin(), l.end(),
                       "debug: Policy b kicked too often in one run, not recalculated again"),
            0)
      << "b's last requeue came from a's last calculation; nothing kicks b after that";
  EXPECT_EQ(stats().size(), 1u);

  // The limit is per run.
  calc.order.clear();
  run();
  EXPECT_EQ(calc.order.size(), 18u);
}

// Equal priorities on one link of 100 with room for one of two 60s: each reservation kicks the
// other until the requeue limit; the policy left out has given its bandwidth back and fails.
TEST_F(Run, APolicyKickedBeyondTheRequeueLimitFailsForBandwidth) {
  IgpLink l;
  l.route_key = "L";
  l.bgp_ls_attributes.emplace();
  l.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, 100);
  engine.state.topology_database[1].isis_links["R100"] = {l};
  PathChunk chunk;
  chunk.topology_id = 1;
  chunk.protocol = "isis";
  chunk.headend_list = {"R100"};
  chunk.nexthops = NexthopMap{{"R100", {{"L", "R200"}}}};
  for (const char* name : {"a", "b"}) {
    Policy p = make_policy(0);
    CandidatePath c;
    c.bandwidth = 60;
    c.setup_priority = 0;
    c.hold_priority = 7;
    p.candidate_paths = std::vector<CandidatePath>{c};
    engine.state.policies[name] = p;
  }
  RunOperations ops = operations();
  ops.calculate = [&](const std::string& name, std::map<std::string, Policy>& policies,
                      CalcContext& ctx, bool) {
    calc.order.push_back(name);
    Policy working = policies.at(name);
    CandidatePath& c = working.candidate_paths->front();
    working.path_chunks = std::vector<PathChunk>{chunk};
    PolicyCalculation result;
    result.success = provision_bandwidth(name, policies, working.path_chunks, std::nullopt, c,
                                         "dynamic", "1", ctx.topology_database, ctx.epe_database,
                                         result.kicked_policies, ctx.log, false);
    c.success = result.success;
    working.success = result.success;
    policies[name] = working;
    return result;
  };
  const IgpLink& stored = engine.state.topology_database[1].isis_links["R100"][0];
  const std::vector<i64> one_held{100, 100, 100, 100, 100, 100, 100, 40};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    calc.order.clear();
    engine.state.successful_list.clear();
    engine.state.failed_list.clear();
    engine.state.scheduled = true;
    engine.state.full_recalculation = true;
    carry_out_run(engine, RunKind::kRapid, ops);
    EXPECT_EQ(calc.order.size(), 18u);
    const Policy& a = engine.state.policies["a"];
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.reason_failed, "Unable to provision bandwidth");
    EXPECT_EQ(engine.state.failed_list, (Names{"a"}));
    EXPECT_EQ(
        std::count(engine.state.successful_list.begin(), engine.state.successful_list.end(), "a"),
        0);
    EXPECT_TRUE(engine.state.policies["b"].success);
    EXPECT_EQ(*stored.bgp_ls_attributes->unreserved_bandwidth, one_held) << "b's 60 only";
    EXPECT_EQ(stored.provisioned_policies, (std::map<i32, std::vector<std::string>>{{7, {"b"}}}));
  }
}

TEST_F(Run, StaleMeshPoliciesAreWithdrawnAndGeneratedOnesReplaceTheirNamesakes) {
  auto& s = engine.state;
  s.mesh_templates["t_on"] = MeshTemplate{};
  s.mesh_templates["t_on"].valid_config = true;
  s.mesh_templates["t_off"] = MeshTemplate{};
  s.mesh_templates["t_off"].valid_config = true;
  s.mesh_templates["t_off"].shutdown = true;

  Policy fresh = make_policy(5);
  fresh.mesh_template_name = "t_on";
  generated["t_on"] = {{"h1_e2_c1", fresh}, {"configured", fresh}};
  generated["t_off"] = {{"never", fresh}};

  s.policies["configured"] = make_policy(0);  // replaced by the generated one
  Policy old = make_policy(0);
  old.mesh_template_name = "t_gone";
  s.policies["h1_e3_c1"] = old;  // no template makes it any more
  ASSERT_TRUE(s.policy_id_manager.get_policy_index("h1_e3_c1"));
  Policy received = make_policy(0);
  received.mesh_template_name = "t_on";  // received on AddPolicy but not generated
  s.policies["fake_mesh"] = received;

  run();
  EXPECT_EQ(expanded, Names{"t_on"});
  EXPECT_EQ(bus.on("WithdrawPolicy"),
            (Lines{R"(["fake_mesh","mesh",{}])", R"(["h1_e3_c1","mesh",{}])"}));
  Lines l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "debug: Deleting mesh policy h1_e3_c1"), l.end());
  EXPECT_EQ(s.policies.count("h1_e3_c1") + s.policies.count("fake_mesh"), 0u);
  EXPECT_FALSE(s.policy_id_manager.remove_policy_id("h1_e3_c1")) << "its index was freed";
  EXPECT_EQ(s.policies.at("configured").mesh_template_name, "t_on");
  EXPECT_EQ(s.mesh_policies.size(), 2u);
  // Each generated name is calculated once, stale ones not at all.
  EXPECT_EQ(calc.order, (Names{"configured", "h1_e2_c1"}));

  // Withdrawals come before the statistics; the results go out as "mesh" afterwards.
  ASSERT_GE(bus.sent.size(), 2u);
  std::vector<std::string> topics;
  for (const auto& m : bus.sent) {
    if (m.topic != "PolicyEngineLog") topics.push_back(m.topic);
  }
  EXPECT_EQ(topics, (Names{"WithdrawPolicy", "WithdrawPolicy", "PolicyRecalcStats"}));
  bus.clear();
  publish_results(engine);
  auto updates = bus.on("UpdatePolicy");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].rfind(R"(["configured","mesh",)", 0), 0u);
}

// A policy as a template named `name` generates it.
Policy with_template(const std::string& name) {
  Policy p = make_policy(0);
  p.mesh_template_name = name;
  return p;
}

// Generated policies go into a store whose other names lie between theirs, near or far: each
// replaces its namesake, whose calculated record a kept result sets aside, or goes in anew.
TEST_F(Run, GeneratedPoliciesReplaceTheirNamesakesAmongOtherNames) {
  auto& s = engine.state;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "c%03d", i);
    s.policies[name] = with_template("configured");
  }
  s.policies["c0105"] = with_template("old");  // one configured name away from the next
  s.policies["c0505"] = with_template("old");  // many configured names away
  s.policies["m"] = with_template("old");
  s.reuse.kept["c0505"] = KeptResult{};
  s.reuse.kept["m"] = KeptResult{};
  std::map<std::string, Policy> made;
  for (const char* name : {"a", "c0105", "c0106", "c0505", "c0995", "m", "z"}) {
    made[name] = with_template("new");
  }
  store_generated_policies(s, made);

  EXPECT_EQ(s.policies.size(), 100u + made.size());
  for (const auto& [name, p] : s.policies) {
    EXPECT_EQ(p.mesh_template_name, made.count(name) ? "new" : "configured") << name;
    EXPECT_EQ(s.mesh_policies.count(name), made.count(name)) << name;
    EXPECT_EQ(s.recalculation_list.contains(name), made.count(name) != 0) << name;
  }
  ASSERT_EQ(s.reuse.previous.size(), 2u);
  EXPECT_EQ(s.reuse.previous.at("c0505").mesh_template_name, "old");
  EXPECT_EQ(s.reuse.previous.at("m").mesh_template_name, "old");
}

// A generated record that a kept result's calculation started from leaves the calculated record
// in place; when the expansion makes the name again (a pair met in both IS-IS levels), the later
// record stands and the calculated one waits aside for the comparison with it.
TEST_F(Run, ANameMadeTwiceStandsAsItsLaterRecord) {
  auto& s = engine.state;
  const Policy first = with_template("first");
  s.policies["m"] = with_template("calculated");
  s.reuse.kept["m"].input = json::digest_of(first);

  GeneratedPolicyStore store(s);
  store.add("m", first);
  EXPECT_EQ(s.policies.at("m").mesh_template_name, "calculated");
  EXPECT_TRUE(s.reuse.kept.at("m").in_place);
  store.add("m", with_template("second"));
  store.finish();

  EXPECT_EQ(s.policies.at("m").mesh_template_name, "second");
  ASSERT_EQ(s.reuse.previous.count("m"), 1u);
  EXPECT_EQ(s.reuse.previous.at("m").mesh_template_name, "calculated");
  EXPECT_FALSE(s.reuse.kept.at("m").in_place);
  EXPECT_EQ(s.recalculation_list.names(), std::vector<std::string>{"m"});
}

// The restart signal empties the policy table without withdrawals; a name that is then no longer
// generated must not keep its index for ever.
TEST_F(Run, IndexesOfPoliciesClearedByInitAreFreedOnceNoLongerGenerated) {
  auto& s = engine.state;
  s.mesh_templates["t"].valid_config = true;
  Policy generated_policy = make_policy();
  generated_policy.mesh_template_name = "t";
  generated["t"] = {{"a", generated_policy}, {"b", generated_policy}};
  run();
  const i32 a_index = s.policy_id_manager.policy_ids.at("a");
  ASSERT_TRUE(s.policy_id_manager.policy_ids.contains("b"));

  ::testing::internal::CaptureStdout();
  send(handle_policy_server_signal, R"([null,"init",null,null,null])");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.policies.empty());
  ASSERT_TRUE(s.policy_id_manager.policy_ids.contains("b")) << "init keeps the allocator";

  generated["t"].erase("b");
  run();
  EXPECT_EQ(s.policy_id_manager.policy_ids, (std::map<std::string, i32>{{"a", a_index}}));
  EXPECT_EQ(s.policy_id_manager.used_count, 1u);
  EXPECT_EQ(bus.on("WithdrawPolicy"), Lines{}) << "b was never stored again: nothing to withdraw";
  EXPECT_EQ(calc.order, (Names{"a", "b", "a"}));
}

TEST_F(Run, StatisticsRunNumberAndCounters) {
  calc.clock = &clock;
  engine.state.policies["a"] = make_policy();
  engine.state.rapid_run_counter = 2;
  clock.local = "2024-01-02 03:04:05.678";
  run();
  EXPECT_EQ(stats(), Lines{R"([1,0,"2024-01-02 03:04:05.678",7,0,0])"});
  EXPECT_EQ(engine.state.last_calculation_time, clock.wall);
  EXPECT_EQ(engine.state.run_number, 1);
  EXPECT_EQ(engine.state.rapid_run_counter, 3);
  EXPECT_FALSE(engine.state.scheduled || engine.state.full_recalculation);
  EXPECT_TRUE(engine.state.recalculation_list.empty());

  engine.state.run_number = 2147483647;
  run();
  run();
  EXPECT_EQ(engine.state.run_number, 2147483647);
  EXPECT_EQ(stats(), Lines{R"([1,0,"2024-01-02 03:04:05.678",7,2147483647,0])"});
}

TEST_F(Run, AnEmptyRunStillReportsAndPublishesNoResults) {
  run();
  EXPECT_EQ(lines(), (Lines{"debug: Kicking policies before recalculation",
                            "debug: Sorting policies", "debug: Clearing SPF caches",
                            "info: Calculated 0 successful policies, 0 failed policies in 0 "
                            "miliseconds, SPF cache hits 0"}));
  EXPECT_EQ(published(), Lines{R"(PolicyRecalcStats [0,0,"2023-11-14 22:13:20.000",0,0,0])"});
  bus.clear();
  publish_results(engine);
  EXPECT_EQ(published(), Lines{});
}

// A long run lets the due keepalive out between two calculations, one per second and carrying
// the second before, so that the engine is not silent for the length of the run.
TEST_F(Run, KeepalivesGoOutBetweenCalculations) {
  for (const char* name : {"a", "b", "c", "d"}) engine.state.policies[name] = make_policy();
  engine.state.keepalive_second = clock.utc;
  const i64 start = clock.utc;
  RunOperations ops = operations();
  ops.calculate = [&](const std::string& n, std::map<std::string, Policy>& p, CalcContext& ctx,
                      bool d) {
    if (n != "c") ++clock.utc;  // a, b and d each take a second; c comes within d's
    return calc(n, p, ctx, d);
  };
  bus.clear();
  engine.state.scheduled = engine.state.full_recalculation = true;
  carry_out_run(engine, RunKind::kRapid, ops);
  std::vector<std::string> topics;
  for (const auto& m : bus.sent) {
    if (m.topic != "PolicyEngineLog") topics.push_back(m.topic + " " + m.value);
  }
  auto keepalive = [](i64 second) {
    return "PolicyEngineSignal [\"keepalive\"," + std::to_string(second) + "]";
  };
  EXPECT_EQ(topics, (Names{keepalive(start), keepalive(start + 1), keepalive(start + 2),
                           R"(PolicyRecalcStats [4,0,"2023-11-14 22:13:20.000",0,0,0])"}));
  EXPECT_EQ(calc.order, (Names{"a", "b", "c", "d"}));
}

// Expanding a template over a large map takes seconds: the due keepalive goes out between the
// policies it makes, not only once the whole template is expanded.
TEST_F(Run, KeepalivesGoOutBetweenThePoliciesATemplateMakes) {
  engine.state.mesh_templates["t"].valid_config = true;
  engine.state.keepalive_second = clock.utc;
  const i64 start = clock.utc;
  Policy made = make_policy();
  made.mesh_template_name = "t";
  std::vector<std::size_t> keepalives_after_each;
  RunOperations ops = operations();
  ops.expand = [&](const std::string&, const MeshTemplate&, EngineState&, LogSink&, bool,
                   const GeneratedPolicySink& sink) {
    for (const char* name : {"m1", "m2", "m3", "m4"}) {
      if (std::string(name) != "m3") ++clock.utc;  // m3 comes within m4's second
      sink(name, made);
      keepalives_after_each.push_back(bus.on("PolicyEngineSignal").size());
    }
  };
  bus.clear();
  engine.state.scheduled = engine.state.full_recalculation = true;
  carry_out_run(engine, RunKind::kRapid, ops);
  EXPECT_EQ(keepalives_after_each, (std::vector<std::size_t>{1, 2, 2, 3}));
  auto keepalive = [](i64 second) { return "[\"keepalive\"," + std::to_string(second) + "]"; };
  EXPECT_EQ(bus.on("PolicyEngineSignal"),
            (Lines{keepalive(start), keepalive(start + 1), keepalive(start + 2)}));
  EXPECT_EQ(calc.order, (Names{"m1", "m2", "m3", "m4"}));
}

// A clock whose UTC second moves on at every reading: every chance to send the keepalive sends
// one.
class TickingClock : public test::FakeClock {
 public:
  i64 utc_seconds() override { return utc++; }
};

// One calculation of a few hundred legs (an explicit path back and forth along a line) lets the
// due keepalive out between its legs, not only once it ends: with a clock that moves on a second
// at every reading, a keepalive goes out at least once per leg, each carrying the second before,
// none skipped.
TEST_F(Run, KeepalivesGoOutBetweenTheLegsOfOneCalculation) {
  test::FakeBus ticking_bus;
  TickingClock ticking;
  Engine e{ticking_bus, ticking, make_engine_state(ticking)};
  EngineState& s = e.state;
  Topology& t = s.topology_database[1];
  for (int i = 1; const char* id : {"A", "B", "C"}) {
    t.isis_l2_nodes[id] = test::node(16000, 8000);
    t.isis_prefixes["10.255.0." + std::to_string(i)] = {test::prefix(id, i)};
    t.isis_rid_sysid_mappings["10.255.0." + std::to_string(i)] = id;
    ++i;
  }
  test::connect(t.isis_links, "A", "B", 10, "10.0.1");
  test::connect(t.isis_links, "B", "C", 10, "10.0.2");
  i32 adj = 24000;
  for (auto& [from, links] : t.isis_links) {
    for (IgpLink& l : links) test::with_adj_sid(l, adj++);
  }
  constexpr int kHops = 300;
  std::vector<ExplicitPathIndex> hops;
  for (int i = 0; i < kHops; ++i) {
    hops.push_back(test::hop("loose", i % 2 == 0 ? "10.255.0.3" : "10.255.0.1", i + 1));
  }
  Policy p = make_policy(7);
  p.headend = "10.255.0.1";
  p.topology_id = 1;
  p.endpoint = "10.255.0.3";
  p.color = 100;
  p.srte_distinguisher = 7;
  p.install_protocol = "srte";
  p.candidate_paths = std::vector<CandidatePath>{test::explicit_path(hops)};
  s.policies["long"] = p;
  s.keepalive_second = ticking.utc;
  const i64 start = ticking.utc;
  s.scheduled = s.full_recalculation = true;
  carry_out_run(e, RunKind::kRapid, default_run_operations());

  const Policy& done = s.policies.at("long");
  ASSERT_TRUE(done.success) << done.candidate_paths->front().reason_failed.value_or("");
  EXPECT_EQ(done.sid_lists->front().size(), static_cast<std::size_t>(kHops + 1));
  const Lines keepalives = ticking_bus.on("PolicyEngineSignal");
  EXPECT_GT(keepalives.size(), static_cast<std::size_t>(kHops));  // one per leg at least
  for (std::size_t i = 0; i < keepalives.size(); ++i) {
    ASSERT_EQ(keepalives[i], "[\"keepalive\"," + std::to_string(start + static_cast<i64>(i)) + "]");
  }
}

// Deleting the last policy gives its bandwidth back before a run that then calculates nothing;
// that run still publishes the lists that changed since they were last published, and only those,
// so the published state does not keep the deleted policy's reservation.
TEST_F(Run, ARunThatOnlyReleasedBandwidthPublishesTheChangedLists) {
  auto& s = engine.state;
  LinkTable& links = s.topology_database[1].isis_links;
  links["n1"] = {test::link("n1", "n2", 10)};
  links["n2"] = {test::link("n2", "n1", 10)};
  test::with_bandwidth(links["n1"][0], 40);
  test::with_bandwidth(links["n2"][0], 100);
  Policy held = make_policy();
  held.success = true;
  s.policies["a"] = held;
  s.successful_list = {"a"};
  publish_results(engine);
  ASSERT_EQ(bus.on("UpdateBandwidth").size(), 2u);

  send(handle_del_policy, R"([null,null,null,"a",null])");
  // What the release gave back on n1's link (the policy held no stored path here).
  test::with_bandwidth(links["n1"][0], 100);
  run();
  bus.clear();
  publish_results(engine);
  EXPECT_EQ(bus.on("UpdatePolicy"), Lines{});
  EXPECT_EQ(bus.on("UpdateBandwidth"),
            Lines{R"([1,"isis","n1",[)" + json::to_json(links["n1"][0]) + "]]"});

  // Nothing released since: an empty run publishes nothing.
  run();
  bus.clear();
  publish_results(engine);
  EXPECT_EQ(published(), Lines{});
}

// The hit total restarts with every rapid run and accumulates over slow ones.
TEST_F(Run, CacheHitTotalRestartsOnRapidRunsOnly) {
  engine.state.policies["a"] = make_policy();
  struct Step {
    RunKind kind;
    std::map<std::string, u32> hits;
    i32 total;
  } steps[] = {
      {RunKind::kRapid, {{"n1", 2}, {"n2", 3}}, 5},
      {RunKind::kSlow, {{"n1", 4}}, 9},
      {RunKind::kSlow, {}, 9},
      {RunKind::kRapid, {{"n1", 1}}, 1},
      {RunKind::kSlow, {{"n1", 2147483647u}}, -2147483648},  // wraps
  };
  for (const auto& step : steps) {
    calc.cache_hits = step.hits;
    engine.state.disjoint_groups[1][1] = {};
    run(step.kind);
    EXPECT_EQ(engine.state.spf_cache_hits, step.total);
    EXPECT_TRUE(engine.state.disjoint_groups.empty());
    EXPECT_EQ(stats().at(0).substr(stats().at(0).rfind(',') + 1), std::to_string(step.total) + "]");
  }
}

TEST_F(Run, OnlyListedPoliciesWithoutAFullRecalculation) {
  engine.state.policies["a"] = make_policy();
  engine.state.policies["b"] = make_policy();
  engine.state.recalculation_list.add("b");
  engine.state.recalculation_list.add("ghost");
  engine.state.scheduled = true;
  carry_out_run(engine, RunKind::kRapid, operations());
  EXPECT_EQ(calc.order, Names{"b"});
}

}  // namespace
}  // namespace qv
