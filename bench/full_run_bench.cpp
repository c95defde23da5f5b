// Full recalculation runs on the converter's synthetic 2,000-node map (a random geometric graph,
// IS-IS level 2, great-circle metrics, 10 Gb/s links), fed in-process through the engine's topic
// handlers; the real message writers publish into a counting bus.
//   FullRunMesh/200     a mesh template admitting 200 nodes: 39,800 SR-TE policies; /40 admits
//                       40 nodes (1,560 policies) for a quicker look at the same figures
//   FullRunZooMesh/Kdl  the mesh template over every router of the 754-router Kdl map of the
//                       Topology Zoo (every ordered pair; past the index range the policies go
//                       without an index): one full run, no reruns
//   FullRun/Random      20,000 SR-TE policies between random routers, no bandwidth
//   FullRun/Bandwidth   20,000 SR-TE policies with bandwidth and random priorities (paths average
//                       some 60 hops on this map): with the largest at 2.5 Mb/s nearly all fit,
//                       at 5 Mb/s a few percent are preempted
// Each case times one full run with its publishing, then three reruns, each after one node's
// links are re-sent without one of them: a link that lies on none of the calculated paths
// (rerun_nopath_s), one on the paths of about 1% of the policies (rerun_1pct_s), and the first
// link of the node with the most links (rerun_s). Counters: run_s, the rerun times, successful,
// failed, kicked (calculations beyond one per policy), peak_rss_MB (getrusage), state_MB and
// state_KB_per_policy (heap in use after the run less before the feed),
// largest_update_bandwidth_B, largest_record_B, published_MB per run, and the SPF-cache entries
// and hits of each run (spf_entries, spf_hits, with the rerun's prefix for the reruns), and the
// results each rerun kept instead of calculating (rerun_reused, ...).
//   OnePolicy/0, /1     one run calculating one dynamic policy (/0) or one explicit policy over
//                       the same pair with a loose hop halfway along the dynamic path (/1)
// The share of shortest paths and of bandwidth work is read with perf on this benchmark.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_state.h"
#include "engine/log_publisher.h"
#include "engine/publishing.h"
#include "engine/run.h"
#include "feed/gml.h"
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

// A dynamic IGP-metric SR-TE policy between two routers.
Policy dynamic_policy(const feed::FeedOptions& o, i32 head, i32 end, i32 setup, i32 hold) {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_preference = 100;
  cp.path_option = "dynamic";
  cp.metric = "igp";
  cp.setup_priority = setup;
  cp.hold_priority = hold;
  Policy p;
  p.valid_config = true;
  p.invalid_config_reason = "N/A";
  p.last_config_update_time = "2025-12-14 10:00:00.000";
  p.headend = feed::loopback(head);
  p.endpoint = feed::loopback(end);
  p.topology_id = o.topology_id;
  p.color = 100;
  p.srte_distinguisher = 1;
  p.install_protocol = "srte";
  p.setup_priority = setup;
  p.hold_priority = hold;
  p.candidate_paths = std::vector<CandidatePath>{cp};
  return p;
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
    // Hold independent of set-up: a policy calculated later (higher set-up number) preempts one
    // whose hold priority is weaker than its set-up.
    const i32 setup = std::uniform_int_distribution<i32>(0, 7)(rng);
    const i32 hold = std::uniform_int_distribution<i32>(0, 7)(rng);
    Policy p = dynamic_policy(o, h, e, setup, hold);
    if (largest > 0) {
      (*p.candidate_paths)[0].bandwidth =
          std::uniform_int_distribution<i64>(largest / 10, largest)(rng);
    }
    out.push_back({"AddPolicy",
                   "[null,null,null,\"bw-" + std::to_string(i) + "\"," + json::to_json(p) + "]"});
  }
  return out;
}

struct RunFigures {
  double seconds = 0;
  u64 successful = 0;
  u64 failed = 0;
  u64 spf_entries = 0;
  u64 spf_hits = 0;
};

RunFigures timed_run(Engine& engine) {
  auto start = std::chrono::steady_clock::now();
  carry_out_run(engine, RunKind::kRapid, default_run_operations());
  RunFigures f;
  f.successful = engine.state.successful_list.size();
  f.failed = engine.state.failed_list.size();
  for (const auto& [topology_id, entries] : engine.state.spf_cache) f.spf_entries += entries.size();
  // A rapid run starts the total afresh.
  f.spf_hits = static_cast<u32>(engine.state.spf_cache_hits);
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

// Per link of the network, the number of successful policies whose path takes it (either way).
std::vector<u64> link_usage(const Engine& engine, const feed::Network& net,
                            const feed::FeedOptions& o) {
  std::unordered_map<std::string, i32> number;
  for (i32 n = 0; n < static_cast<i32>(net.nodes.size()); ++n) number[feed::node_id(o, n)] = n;
  std::map<std::pair<i32, i32>, std::vector<std::size_t>> links_between;
  for (std::size_t l = 0; l < net.links.size(); ++l) {
    const auto& link = net.links[l];
    links_between[{std::min(link.a, link.b), std::max(link.a, link.b)}].push_back(l);
  }
  std::vector<u64> usage(net.links.size());
  for (const auto& [name, policy] : engine.state.policies) {
    if (!policy.success || !policy.path_chunks) continue;
    std::set<std::size_t> taken;
    for (const PathChunk& chunk : *policy.path_chunks) {
      for (const auto& [from, next] : chunk.nexthops) {
        auto a = number.find(std::string(from));
        for (const auto& [route_key, to] : next) {
          auto b = number.find(std::string(to));
          if (a == number.end() || b == number.end()) continue;
          auto between =
              links_between.find({std::min(a->second, b->second), std::max(a->second, b->second)});
          if (between == links_between.end()) continue;
          taken.insert(between->second.begin(), between->second.end());
        }
      }
    }
    for (std::size_t l : taken) ++usage[l];
  }
  return usage;
}

// The first link on no path, and the link whose use is closest to 1% of the policies.
std::pair<std::size_t, std::size_t> rerun_links(const std::vector<u64>& usage, u64 policies) {
  std::size_t unused = 0;
  while (unused < usage.size() && usage[unused] != 0) ++unused;
  const u64 target = std::max<u64>(policies / 100, 1);
  std::size_t percent = 0;
  for (std::size_t l = 0; l < usage.size(); ++l) {
    auto off = [&](std::size_t k) {
      return usage[k] > target ? usage[k] - target : target - usage[k];
    };
    if (off(l) < off(percent)) percent = l;
  }
  return {std::min(unused, usage.size() - 1), percent};
}

void full_run(benchmark::State& state, const std::vector<feed::FeedMessage>& extra,
              const feed::FeedOptions& o, const feed::Network& net = network(),
              bool reruns = true) {
  init_logger(LevelFilter::kInfo);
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

    const u64 policies = engine->state.policies.size();
    const std::vector<u64> usage = reruns ? link_usage(*engine, net, o) : std::vector<u64>{};
    auto [unused, percent] =
        reruns ? rerun_links(usage, policies) : std::pair<std::size_t, std::size_t>{};
    auto rerun_without = [&](std::size_t link, const char* prefix) {
      bus.clear();
      const i32 node = net.links[link].a;
      feed::feed_messages(*engine, {feed::node_links_message(net, o, node, {link})});
      const u64 reused_before = engine->state.reuse.reused;
      RunFigures f = timed_run(*engine);
      state.counters[std::string(prefix) + "_reused"] =
          static_cast<double>(engine->state.reuse.reused - reused_before);
      const std::string p = prefix;
      state.counters[p + "_s"] = f.seconds;
      state.counters[p + "_spf_entries"] = static_cast<double>(f.spf_entries);
      state.counters[p + "_spf_hits"] = static_cast<double>(f.spf_hits);
      state.counters[p + "_published_MB"] = static_cast<double>(bus.total_bytes) / 1048576.0;
    };
    if (reruns) {
      rerun_without(unused, "rerun_nopath");
      state.counters["rerun_nopath_link_users"] = static_cast<double>(usage[unused]);
      rerun_without(percent, "rerun_1pct");
      state.counters["rerun_1pct_link_users"] = static_cast<double>(usage[percent]);
      rerun_without(busiest_node(net).second, "rerun");
    }

    state.counters["run_s"] = first.seconds;
    state.counters["policies"] = static_cast<double>(policies);
    state.counters["successful"] = static_cast<double>(first.successful);
    state.counters["failed"] = static_cast<double>(first.failed);
    state.counters["kicked"] = static_cast<double>(first.successful + first.failed - policies);
    state.counters["spf_entries"] = static_cast<double>(first.spf_entries);
    state.counters["spf_hits"] = static_cast<double>(first.spf_hits);
    state.counters["state_MB"] = state_mb;
    state.counters["state_KB_per_policy"] =
        policies == 0 ? 0.0 : state_mb * 1024.0 / static_cast<double>(policies);
    std::size_t largest = 0;
    for (const auto& [topic, c] : counts) largest = std::max(largest, c.largest);
    auto bw = counts.find("UpdateBandwidth");
    state.counters["largest_update_bandwidth_B"] =
        bw == counts.end() ? 0.0 : static_cast<double>(bw->second.largest);
    state.counters["largest_record_B"] = static_cast<double>(largest);
    state.counters["published_MB"] = static_cast<double>(published) / 1048576.0;
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_FullRunMesh(benchmark::State& state) {
  feed::FeedOptions o;
  o.seed = kSeed;
  o.mesh_nodes = static_cast<i32>(state.range(0));
  full_run(state, {}, o);
}

// The mesh template over every router of a Topology Zoo map (data/topology-zoo, or
// $QV_DATA_DIR/topology-zoo), one full run without reruns.
void BM_FullRunZooMesh(benchmark::State& state, const char* file) {
  const char* data = std::getenv("QV_DATA_DIR");
  std::ifstream in(std::string(data != nullptr ? data : QV_DATA_DIR) + "/topology-zoo/" + file);
  std::stringstream text;
  text << in.rdbuf();
  auto graph = feed::read_gml_graph(text.str());
  if (!graph) {
    state.SkipWithError("the map cannot be read");
    return;
  }
  auto net = feed::network_from_gml(*graph);
  if (!net) {
    state.SkipWithError("the map does not read as a network");
    return;
  }
  feed::FeedOptions o;
  o.seed = kSeed;
  o.mesh_nodes = static_cast<i32>(net->nodes.size());
  full_run(state, {}, o, *net, false);
}

void BM_FullRunRandom(benchmark::State& state) {
  feed::FeedOptions o;
  o.seed = kSeed;
  full_run(state, bandwidth_policies(o, 20000, 0), o);
}

void BM_FullRunBandwidth(benchmark::State& state) {
  feed::FeedOptions o;
  o.seed = kSeed;
  // The largest policy takes state.range(0) of a 10 Gb/s link's bits per second.
  full_run(state, bandwidth_policies(o, 20000, state.range(0)), o);
}

// The map with one dynamic policy and one explicit policy over the same pair, the explicit one's
// loose hop halfway along the dynamic one's path; both calculated once.
struct OnePolicyEngine {
  feed::CountingBus bus;
  feed::StillClock clock;
  std::unique_ptr<Engine> engine;

  OnePolicyEngine() {
    init_logger(LevelFilter::kInfo);
    const feed::Network& net = network();
    feed::FeedOptions o;
    o.seed = kSeed;
    engine = std::make_unique<Engine>(Engine{bus, clock, make_engine_state(clock)});
    engine->state.topology_index = std::make_unique<TopologyIndexCache>();
    feed::feed_messages(*engine, feed::topology_messages(net, o));
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<i32> node(0, kNodes - 1);
    const i32 h = node(rng);
    i32 e = node(rng);
    if (h == e) e = (e + 1) % kNodes;
    Policy p = dynamic_policy(o, h, e, 7, 7);
    add("one-dynamic", p);
    carry_out_run(*engine, RunKind::kRapid, default_run_operations());

    // Halfway along the path just calculated: follow the first next hop from the headend.
    std::vector<std::string> path{feed::node_id(o, h)};
    const Policy& dynamic = engine->state.policies.at("one-dynamic");
    if (dynamic.path_chunks && !dynamic.path_chunks->empty()) {
      const NextHopTable& next = dynamic.path_chunks->front().nexthops;
      for (auto steps = next.find(path.back());
           steps && !steps->empty() && path.size() <= static_cast<std::size_t>(kNodes);
           steps = next.find(path.back())) {
        path.emplace_back(steps->front().node);
      }
    }
    std::string mid;
    for (i32 n = 0; n < kNodes; ++n) {
      if (feed::node_id(o, n) == path[path.size() / 2]) mid = feed::loopback(n);
    }
    CandidatePath& cp = (*p.candidate_paths)[0];
    cp.path_option = "explicit";
    cp.explicit_path_indexes = std::vector<ExplicitPathIndex>{ExplicitPathIndex{1, "loose", mid}};
    p.color = 101;
    add("one-explicit", p);
    carry_out_run(*engine, RunKind::kRapid, default_run_operations());
  }

  void add(const std::string& name, const Policy& p) {
    feed::feed_messages(
        *engine, {{"AddPolicy", "[null,null,null,\"" + name + "\"," + json::to_json(p) + "]"}});
  }
};

void BM_OnePolicy(benchmark::State& state) {
  static OnePolicyEngine one;
  const std::string name = state.range(0) == 0 ? "one-dynamic" : "one-explicit";
  EngineState& s = one.engine->state;
  // Every iteration calculates the policy: none keeps its earlier result.
  RunOperations ops = default_run_operations();
  ops.reuse_results = false;
  for (auto _ : state) {
    s.recalculation_list.add(name);
    carry_out_run(*one.engine, RunKind::kRapid, ops);
  }
  const Policy& p = s.policies.at(name);
  state.counters["success"] = p.success ? 1.0 : 0.0;
  if (!p.success) state.SetLabel(p.reason_failed.value_or(""));
  state.counters["spf_hits"] = static_cast<double>(s.spf_cache_hits);
  one.bus.clear();
}

BENCHMARK(BM_FullRunMesh)
    ->Arg(200)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FullRunZooMesh, Kdl, "Kdl.gml")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_FullRunRandom)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FullRunBandwidth)
    ->Arg(2'500'000)
    ->Arg(5'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_OnePolicy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv
