// One full recalculation run of SR-TE policies.
//
// A synthetic IS-IS level-2 domain of 2,000 nodes (a ring plus random chords, about four links
// per node, metrics 1-100 with ties, one link in ten of affinity 0x2; SRGB and node SID on every
// router, an adjacency SID on every link). 20,000 policies: 200 headends times 100 endpoints, 90%
// dynamic on IGP metrics, 5% dynamic excluding affinity 0x2, 5% explicit with two loose hops.
// `carry_out_run` on an engine whose bus drops everything; debug off.
//   SrPolicyRun/0   all 20,000 policies
//   SrPolicyRun/1   only the dynamic ones, /2 only those with the exclusion, /3 only the explicit
// Counters: run_ms, policies_per_s, successful, spf_cache_hits, constrained_runs (computed) and
// constrained_memoised (served from the run's memo), peak_rss_MB.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "calc/calculate_policy.h"
#include "common/clock.h"
#include "engine/bus.h"
#include "engine/engine_state.h"
#include "engine/log_publisher.h"
#include "engine/run.h"

namespace qv {
namespace {

// Times one full recalculation run of `carry_out_run` over a synthetic domain and policy set, on
// an engine with an inert bus and a fixed clock. The domain and policies are built once per
// benchmark argument, outside the loop. Each iteration copies them into a fresh engine state with
// full recalculation set, times only the run, reads its results and then clears the state with
// timing paused. The calculate operation is wrapped so that the constrained-run memo counters,
// which live in per-run caches, are copied out after each calculation.
constexpr i32 kTopo = 1;
constexpr int kNodes = 2000;
constexpr int kHeadends = 200;
constexpr int kEndpoints = 100;

class NullBus : public Bus {
 public:
  std::vector<MessageSet> poll() override { return {}; }
  void mark_consumed(const MessageSet&) override {}
  void commit() override {}
  void publish(std::string_view, std::string_view) override {}
  void flush(const std::function<void()>&) override {}
};

class FixedClock : public Clock {
 public:
  u64 wall_ms() override { return 1'700'000'000'000; }
  i64 utc_seconds() override { return 1'700'000'000; }
  std::string local_time_text() override { return "2023-11-14 22:13:20.000"; }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
};

std::string system_id(int i) {
  // Splits the index into two four-digit groups, e.g. i=1234 gives "0000.0000.1234.00", which is
  // unique for every i below 10,000.
  char buf[32];
  std::snprintf(buf, sizeof buf, "0000.%04d.%04d.00", i / 10000, i % 10000);
  return buf;
}
std::string router_id(int i) {
  return "10.254." + std::to_string(i / 250) + "." + std::to_string(i % 250);
}
std::string loopback(int i) {
  return "10.255." + std::to_string(i / 250) + "." + std::to_string(i % 250);
}

IgpLink make_link(const std::string& from, const std::string& to, int serial, int metric,
                  const char* admin_group) {
  IgpLink l;
  // The serial alone makes the key unique, because each direction of an adjacency takes its own
  // serial.
  l.route_key = "[L" + std::to_string(serial) + "]";
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_interface_address =
      "10.0." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  l.ipv4_neighbor_address =
      "10.1." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  // emplace engages the optional attribute block, so the fields below are set on the stored value.
  auto& a = l.bgp_ls_attributes.emplace();
  a.igp_metric = metric;
  a.te_default_metric = metric;
  a.admin_group = admin_group;
  AdjFlags flags;
  flags.af = false;
  flags.value = true;
  flags.local = true;
  a.adj_sids =
      std::vector<AdjSid>{AdjSid{.weight = 0, .adj_flags = flags, .adj_sid = 24000 + serial}};
  return l;
}

TopologyDatabase make_domain() {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  std::mt19937 rng(777);
  for (int i = 0; i < kNodes; ++i) {
    const std::string id = system_id(i);
    Node& n = t.isis_l2_nodes[id];
    n.igp_router_id = id;
    auto& na = n.bgp_ls_attributes.emplace();
    na.srgb_base = 16000;
    na.srgb_range = 8000;
    t.isis_rid_sysid_mappings[router_id(i)] = id;
    IgpPrefix p;
    p.igp_router_id = id;
    auto& pa = p.bgp_ls_attributes.emplace();
    auto& ps = pa.prefix_sid.emplace();
    // Index i+1 runs from 1 to 2,000, inside the SRGB range of 8,000.
    ps.prefix_sid = i + 1;
    ps.prefix_flags.node = true;
    ps.prefix_flags.readvertisement = false;
    ps.prefix_flags.mapping_server = false;
    pa.prefix_attribute_flags.emplace().node = true;
    t.isis_prefixes[loopback(i)].push_back(std::move(p));
  }
  int serial = 0;
  auto adjacency = [&](int a, int b) {
    // The condition is drawn first: three draws in four give 10, 20, 30 or 40, the rest 1-100, and
    // both directions share the metric and group.
    const int metric = static_cast<int>(rng() % 4 != 0 ? 10 * (1 + rng() % 4) : 1 + rng() % 100);
    // About one adjacency in ten gets group 0x2, the one that excluding policies avoid.
    const char* group = rng() % 10 == 0 ? "0x2" : "0x1";
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      t.isis_links[system_id(x)].push_back(
          make_link(system_id(x), system_id(y), ++serial, metric, group));
    }
  };
  for (int i = 0; i < kNodes; ++i) adjacency(i, (i + 1) % kNodes);
  // Chords pick a random partner, which may be i itself or a ring neighbour.
  for (int i = 0; i < kNodes; ++i) adjacency(i, static_cast<int>(rng() % kNodes));
  return db;
}

// The values equal the benchmark argument, so 0 matches no kind and means every policy.
enum Kind { kDynamic = 1, kExcluding = 2, kExplicit = 3 };

std::map<std::string, Policy> make_policies(int only) {
  std::map<std::string, Policy> out;
  std::mt19937 rng(99);
  for (int h = 0; h < kHeadends; ++h) {
    for (int e = 0; e < kEndpoints; ++e) {
      const int serial = h * kEndpoints + e;
      // serial % 20 gives 18 dynamic, one excluding and one explicit in each block of 20, e.g.
      // serial 39 is explicit.
      const int roll = serial % 20;  // 18 of 20 dynamic, 1 excluding, 1 explicit
      const Kind kind = roll < 18 ? kDynamic : roll == 18 ? kExcluding : kExplicit;
      // Headend h is node h*10, e.g. h=3 is node 30; an end equal to the head moves to the next
      // node.
      const int head = h * (kNodes / kHeadends);
      int end = static_cast<int>(rng() % kNodes);
      if (end == head) end = (end + 1) % kNodes;
      // The end is drawn before this filter, but the hop draws below happen only for kept explicit
      // policies, so with /1 or /2 later endpoints differ from those of /0.
      if (only != 0 && kind != only) continue;
      Policy p;
      p.valid_config = true;
      p.headend = router_id(head);
      p.endpoint = loopback(end);
      p.topology_id = kTopo;
      p.color = 100;
      // Distinguishing by serial keeps every policy distinct even where headend, endpoint and
      // color repeat.
      p.srte_distinguisher = serial;
      p.install_protocol = "srte";
      p.setup_priority = 7;
      p.hold_priority = 7;
      CandidatePath cp;
      cp.valid_config = true;
      cp.path_preference = 100;
      cp.path_option = kind == kExplicit ? "explicit" : "dynamic";
      cp.metric = "igp";
      if (kind == kExcluding) cp.exclude_affinity_value = "0x2";
      if (kind == kExplicit) {
        std::vector<ExplicitPathIndex> hops;
        for (int k = 0; k < 2; ++k) {
          hops.push_back({k + 1, std::string("loose"), loopback(static_cast<int>(rng() % kNodes))});
        }
        cp.explicit_path_indexes = hops;
      }
      p.candidate_paths = std::vector<CandidatePath>{cp};
      out.emplace("sr-" + std::to_string(serial), std::move(p));
    }
  }
  return out;
}

double peak_rss_mb() {
  // ru_maxrss is taken as kilobytes, as Linux reports it, so dividing by 1024 gives megabytes.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_SrPolicyRun(benchmark::State& state) {
  const TopologyDatabase domain = make_domain();
  const auto policies = make_policies(static_cast<int>(state.range(0)));
  NullBus bus;
  FixedClock clock;
  reset_logger_for_tests();
  init_logger(LevelFilter::kInfo);
  double run_seconds = 0;
  std::size_t successful = 0;
  i64 hits = 0;
  // The run's caches die with it: their counters are read after every calculation.
  ConstrainedRunMemo memo_seen;
  RunOperations ops = default_run_operations();
  // memo_seen is overwritten after every calculation, so it ends with the values seen after the
  // last calculation of the last run.
  ops.calculate = [&memo_seen](const std::string& name, std::map<std::string, Policy>& all,
                               CalcContext& ctx, bool debug) {
    PolicyCalculation result = calculate_policy(name, all, ctx, debug);
    memo_seen.computed = ctx.caches.constrained_runs.computed;
    memo_seen.memoised = ctx.caches.constrained_runs.memoised;
    return result;
  };
  for (auto _ : state) {
    state.PauseTiming();
    // Building the engine and copying the domain and policies happen while timing is paused.
    Engine engine{bus, clock, make_engine_state(clock)};
    engine.state.topology_database = domain;
    engine.state.policies = policies;
    engine.state.full_recalculation = true;
    state.ResumeTiming();
    // A separate stopwatch around the run alone feeds run_ms and policies_per_s.
    auto t0 = std::chrono::steady_clock::now();
    carry_out_run(engine, RunKind::kRapid, ops);
    run_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    successful = engine.state.successful_list.size();
    hits = engine.state.spf_cache_hits;
    state.PauseTiming();
    // Replacing the state frees the copied maps while paused, so their destruction stays out of
    // the timing.
    engine.state = EngineState{};
    state.ResumeTiming();
  }
  // With one iteration n is 1, so run_ms is the single run's time and policies_per_s is the policy
  // count divided by it.
  const double n = static_cast<double>(state.iterations());
  state.counters["run_ms"] = run_seconds / n * 1e3;
  state.counters["policies"] = static_cast<double>(policies.size());
  state.counters["policies_per_s"] = static_cast<double>(policies.size()) * n / run_seconds;
  state.counters["successful"] = static_cast<double>(successful);
  state.counters["spf_cache_hits"] = static_cast<double>(hits);
  state.counters["constrained_runs"] = static_cast<double>(memo_seen.computed);
  state.counters["constrained_memoised"] = static_cast<double>(memo_seen.memoised);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

// One iteration per argument: each variant is a single full run rather than a repeated timing.
BENCHMARK(BM_SrPolicyRun)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace qv
