// Full recalculation runs on the converter's synthetic 2,000-node map (a random geometric graph,
// IS-IS level 2, great-circle metrics, 10 Gb/s links), fed in-process through the engine's topic
// handlers; the real message writers publish into a counting bus.
//   FullRun/Mesh        a mesh template admitting 200 nodes: 39,800 SR-TE policies
//   FullRun/Bandwidth   20,000 SR-TE policies with bandwidth and random priorities, sized so that
//                       a few percent are preempted
// Each case times one full run with its publishing, then the rerun after one node's links are
// re-sent without one of them. Counters: run_s, rerun_s, successful, failed, kicked (calculations
// beyond one per policy), peak_rss_MB (getrusage), state_MB (heap in use after the run less
// before the feed), largest_update_bandwidth_B, largest_record_B, published_MB per run.
// The share of shortest paths and of bandwidth work is read with perf on this benchmark.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/log_publisher.h"
#include "engine/publishing.h"
#include "engine/run.h"
#include "feed/in_process.h"
#include "feed/messages.h"
#include "feed/network.h"
#include "json/codec.h"

namespace qv {
namespace {

constexpr i32 kNodes = 2000;
constexpr u32 kSeed = 2000;

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Heap bytes in use, in MB.
double heap_in_use_mb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / 1048576.0;
}

const feed::Network& network() {
  static const feed::Network net = feed::random_geometric_network(kNodes, kSeed);
  return net;
}

// SR-TE policies between random routers, each with a bandwidth up to `largest` and random
// set-up and hold priorities.
std::vector<feed::FeedMessage> bandwidth_policies(const feed::FeedOptions& o, int count,
                                                  i64 largest) {
  std::mt19937 rng(o.seed);
  std::uniform_int_distribution<i32> node(0, kNodes - 1);
  std::vector<feed::FeedMessage> out;
  for (int i = 0; i < count; ++i) {
    i32 h = node(rng), e = node(rng);
    if (h == e) e = (e + 1) % kNodes;
    CandidatePath cp;
    cp.valid_config = true;
    cp.path_preference = 100;
    cp.path_option = "dynamic";
    cp.metric = "igp";
    cp.setup_priority = std::uniform_int_distribution<i32>(0, 7)(rng);
    // Hold independent of set-up: a policy calculated later (higher set-up number) preempts one
    // whose hold priority is weaker than its set-up.
    cp.hold_priority = std::uniform_int_distribution<i32>(0, 7)(rng);
    cp.bandwidth = std::uniform_int_distribution<i64>(largest / 10, largest)(rng);
    Policy p;
    p.valid_config = true;
    p.invalid_config_reason = "N/A";
    p.last_config_update_time = "2025-12-14 10:00:00.000";
    p.headend = feed::loopback(h);
    p.endpoint = feed::loopback(e);
    p.topology_id = o.topology_id;
    p.color = 100;
    p.srte_distinguisher = 1;
    p.install_protocol = "srte";
    p.setup_priority = cp.setup_priority;
    p.hold_priority = cp.hold_priority;
    p.candidate_paths = std::vector<CandidatePath>{cp};
    out.push_back({"AddPolicy",
                   "[null,null,null,\"bw-" + std::to_string(i) + "\"," + json::to_json(p) + "]"});
  }
  return out;
}

struct RunFigures {
  double seconds = 0;
  u64 successful = 0;
  u64 failed = 0;
};

RunFigures timed_run(Engine& engine) {
  auto start = std::chrono::steady_clock::now();
  carry_out_run(engine, RunKind::kRapid, default_run_operations());
  RunFigures f;
  f.successful = engine.state.successful_list.size();
  f.failed = engine.state.failed_list.size();
  publish_results(engine);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

// The node with the most links, and its first link: the change most policies feel.
std::pair<i32, std::size_t> busiest_node(const feed::Network& net) {
  std::vector<int> degree(net.nodes.size());
  for (const auto& l : net.links) {
    ++degree[static_cast<std::size_t>(l.a)];
    ++degree[static_cast<std::size_t>(l.b)];
  }
  i32 node = static_cast<i32>(std::max_element(degree.begin(), degree.end()) - degree.begin());
  for (std::size_t l = 0; l < net.links.size(); ++l) {
    if (net.links[l].a == node || net.links[l].b == node) return {node, l};
  }
  return {node, 0};
}

void full_run(benchmark::State& state, const std::vector<feed::FeedMessage>& extra,
              const feed::FeedOptions& o) {
  init_logger(LevelFilter::kInfo);
  const feed::Network& net = network();
  for (auto _ : state) {
    const double rss_before = heap_in_use_mb();
    feed::CountingBus bus;
    feed::StillClock clock;
    auto engine = std::make_unique<Engine>(Engine{bus, clock, make_engine_state(clock)});
    engine->state.topology_index = std::make_unique<TopologyIndexCache>();  // as start-up does
    feed::feed_messages(*engine, feed::all_messages(net, o));
    feed::feed_messages(*engine, extra);
    bus.clear();

    RunFigures first = timed_run(*engine);
    const double state_mb = heap_in_use_mb() - rss_before;
    const auto counts = bus.counts;
    const std::size_t published = bus.total_bytes;

    bus.clear();
    auto [node, link] = busiest_node(net);
    feed::feed_messages(*engine, {feed::node_links_message(net, o, node, {link})});
    RunFigures rerun = timed_run(*engine);

    const u64 policies = engine->state.policies.size();
    state.counters["run_s"] = first.seconds;
    state.counters["rerun_s"] = rerun.seconds;
    state.counters["policies"] = static_cast<double>(policies);
    state.counters["successful"] = static_cast<double>(first.successful);
    state.counters["failed"] = static_cast<double>(first.failed);
    state.counters["kicked"] = static_cast<double>(first.successful + first.failed - policies);
    state.counters["state_MB"] = state_mb;
    std::size_t largest = 0;
    for (const auto& [topic, c] : counts) largest = std::max(largest, c.largest);
    auto bw = counts.find("UpdateBandwidth");
    state.counters["largest_update_bandwidth_B"] =
        bw == counts.end() ? 0.0 : static_cast<double>(bw->second.largest);
    state.counters["largest_record_B"] = static_cast<double>(largest);
    state.counters["published_MB"] = static_cast<double>(published) / 1048576.0;
    state.counters["rerun_published_MB"] = static_cast<double>(bus.total_bytes) / 1048576.0;
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_FullRunMesh(benchmark::State& state) {
  feed::FeedOptions o;
  o.seed = kSeed;
  o.mesh_nodes = 200;
  full_run(state, {}, o);
}

void BM_FullRunBandwidth(benchmark::State& state) {
  feed::FeedOptions o;
  o.seed = kSeed;
  // The largest policy takes state.range(0) of a 10 Gb/s link's bits per second.
  full_run(state, bandwidth_policies(o, 20000, state.range(0)), o);
}

BENCHMARK(BM_FullRunMesh)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FullRunBandwidth)
    ->Arg(25'000'000)
    ->Arg(50'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace qv
