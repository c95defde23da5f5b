// Feeds route and policy messages through the topic handlers without a broker, then carries out
// one run with the calculation as it stands. Reports messages per second and the run's time.
// Also debug switches for many distinct names.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/bus.h"
#include "engine/dispatch.h"
#include "engine/engine_loop.h"
#include "engine/log_publisher.h"
#include "engine/run.h"
#include "json/codec.h"
#include "json/parse.h"

namespace qv {
namespace {

// Five thousand route messages of twenty links each and twenty thousand policy messages; the check
// after the run expects exactly one failed entry per policy message, so it moves with
// kPolicyMessages.
constexpr int kRouteMessages = 5000;
constexpr int kLinksPerMessage = 20;
constexpr int kPolicyMessages = 20000;

// Drops what is published and never delivers anything.
class NullBus : public Bus {
 public:
  // poll hands back nothing, so the engine gets only what handle feeds it; publish only counts its
  // calls.
  std::vector<MessageSet> poll() override { return {}; }
  void mark_consumed(const MessageSet&) override {}
  void commit() override {}
  void publish(std::string_view, std::string_view) override { ++published; }
  void flush(const std::function<void()>&) override {}
  std::size_t published = 0;
};

// Wall and UTC readings are constant across iterations, while monotonic follows the steady clock
// so elapsed times inside the engine still advance.
class FixedClock : public Clock {
 public:
  u64 wall_ms() override { return 1'700'000'000'000; }
  i64 utc_seconds() override { return 1'700'000'000; }
  std::string local_time_text() override { return "2023-11-14 22:13:20.000"; }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
};

// Splits i into two four-digit groups, e.g. 12345 gives "0000.0001.2345"; values of 100,000,000
// and above wrap round.
std::string system_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0000.%04d.%04d", (i / 10000) % 10000, i % 10000);
  return buf;
}

// The envelope is a five-element array: operation, 1, table name, system id, link list, matching
// the size handle insists on.
ConsumedMessage route_message(int i) {
  std::vector<IgpLink> links(kLinksPerMessage);
  for (int k = 0; k < kLinksPerMessage; ++k) {
    IgpLink& l = links[static_cast<std::size_t>(k)];
    l.route_key = system_id(i) + "-" + std::to_string(k);
    l.igp_router_id = system_id(i);
    // Taking the remote modulo kRouteMessages keeps every neighbour among the routers that get a
    // message; i = 4999, k = 0 links back to router 0.
    l.remote_igp_router_id = system_id((i + k + 1) % kRouteMessages);
    l.ipv4_interface_address = "10.0." + std::to_string(k) + ".1";
    l.ipv4_neighbor_address = "10.0." + std::to_string(k) + ".2";
    IgpLinkBgpLsAttributes attrs;
    attrs.igp_metric = 10;
    attrs.te_default_metric = 10;
    attrs.unreserved_bandwidth = std::vector<i64>(8, 1'000'000'000);
    l.bgp_ls_attributes = attrs;
  }
  return {"AddRoute", 0, i,
          R"(["add",1,"isis_links",")" + system_id(i) + "\"," + json::to_json(links) + "]"};
}

// The headend cycles through 250 addresses, and the endpoint steps once per 250 messages; the name
// and color come from i, so no two messages share them.
ConsumedMessage policy_message(int i) {
  Policy p;
  p.valid_config = true;
  p.headend = "192.0.2." + std::to_string(i % 250);
  p.endpoint = "198.51.100." + std::to_string((i / 250) % 250);
  p.topology_id = 1;
  p.color = i;
  p.setup_priority = i % 8;
  p.hold_priority = i % 8;
  CandidatePath cp;
  cp.path_option = "dynamic";
  cp.valid_config = true;
  cp.metric = "igp";
  p.candidate_paths = std::vector<CandidatePath>{cp};
  std::string name = "policy-" + std::to_string(i);
  return {"AddPolicy", 0, i, R"([null,null,null,")" + name + "\"," + json::to_json(p) + "]"};
}

// As the loop does per message: parse, check the envelope, dispatch by topic.
void handle(Engine& e, const ConsumedMessage& m) {
  auto parsed = json::parse(m.value);
  // A malformed envelope aborts, so a generator change cannot leave the benchmark timing nothing;
  // a topic with no handler is skipped silently.
  if (!parsed || !parsed->is_array() || parsed->get_array().size() != 5) std::abort();
  if (TopicHandler h = find_topic_handler(m.topic)) h(e, parsed->get_array());
}

void BM_RouteAndPolicyMessagesThenOneRun(benchmark::State& state) {
  // Built once, outside the timed loop; route messages come first, and the two handling loops
  // split on that order at kRouteMessages.
  std::vector<ConsumedMessage> messages;
  for (int i = 0; i < kRouteMessages; ++i) messages.push_back(route_message(i));
  for (int i = 0; i < kPolicyMessages; ++i) messages.push_back(policy_message(i));
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.value.size();

  NullBus bus;
  FixedClock clock;
  reset_logger_for_tests();
  init_logger(LevelFilter::kInfo);  // as at start-up: debug lines are built, then dropped
  double route_seconds = 0;
  double policy_seconds = 0;
  double run_seconds = 0;
  for (auto _ : state) {
    // A fresh engine each iteration, so every pass starts from empty state; the bus and clock are
    // shared.
    Engine engine{bus, clock, make_engine_state(clock)};
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRouteMessages; ++i) handle(engine, messages[static_cast<std::size_t>(i)]);
    auto t1 = std::chrono::steady_clock::now();
    for (std::size_t i = kRouteMessages; i < messages.size(); ++i) handle(engine, messages[i]);
    auto t2 = std::chrono::steady_clock::now();
    // The run starts only after all messages are handled, so it sees every route and policy.
    carry_out_run(engine, RunKind::kRapid, default_run_operations());
    auto t3 = std::chrono::steady_clock::now();
    route_seconds += std::chrono::duration<double>(t1 - t0).count();
    policy_seconds += std::chrono::duration<double>(t2 - t1).count();
    run_seconds += std::chrono::duration<double>(t3 - t2).count();
    if (engine.state.failed_list.size() != kPolicyMessages) std::abort();
    benchmark::DoNotOptimize(engine.state.policies.size());
  }
  double n = static_cast<double>(state.iterations());
  double handling_seconds = route_seconds + policy_seconds;
  // Totals are summed over iterations before dividing; with 3 iterations and 1.5 s of handling,
  // messages_per_s is 25,000 × 3 / 1.5 = 50,000.
  state.counters["messages_per_s"] = static_cast<double>(messages.size()) * n / handling_seconds;
  state.counters["route_messages_per_s"] = kRouteMessages * n / route_seconds;
  state.counters["policy_messages_per_s"] = kPolicyMessages * n / policy_seconds;
  state.counters["handling_ms"] = handling_seconds / n * 1e3;
  state.counters["run_ms"] = run_seconds / n * 1e3;
  state.counters["message_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_RouteAndPolicyMessagesThenOneRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Debug switches for 100,000 distinct policy names, then as many removals.
void BM_DebugSwitchesForDistinctPolicies(benchmark::State& state) {
  // Every name is distinct, so each add must grow debug_policies by one and each removal shrink it
  // by one.
  constexpr int kNames = 100000;
  std::vector<ConsumedMessage> adds;
  std::vector<ConsumedMessage> dels;
  for (int i = 0; i < kNames; ++i) {
    std::string name = "policy-" + std::to_string(i);
    adds.push_back(
        {"PolicyServerSignal", 0, i, R"(["add","debug","policy",")" + name + "\",null]"});
    dels.push_back(
        {"PolicyServerSignal", 0, i, R"(["del","debug","policy",")" + name + "\",null]"});
  }
  NullBus bus;
  FixedClock clock;
  reset_logger_for_tests();
  init_logger(LevelFilter::kInfo);
  for (auto _ : state) {
    Engine engine{bus, clock, make_engine_state(clock)};
    for (const auto& m : adds) handle(engine, m);
    // Aborts if an add was not stored as a new entry.
    if (engine.state.debug_policies.size() != kNames) std::abort();
    for (const auto& m : dels) handle(engine, m);
    // Aborts if a removal left its entry behind.
    if (!engine.state.debug_policies.empty()) std::abort();
  }
  // Each iteration handles one add and one removal per name; kIsRate divides by the benchmark's
  // own measured time.
  state.counters["messages_per_s"] = benchmark::Counter(
      2.0 * kNames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DebugSwitchesForDistinctPolicies)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace qv
