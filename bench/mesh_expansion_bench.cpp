// Mesh template expansion on large drawn topologies, and the index allocator at the edges of its
// range.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/log_sink.h"
#include "engine/engine_state.h"
#include "engine/run.h"
#include "mesh/mesh_expansion.h"
#include "mesh/policy_id_manager.h"
#include "path/run_caches.h"
#include "path/topology_index.h"

namespace qv {
namespace {

constexpr i32 kTopo = 1;
constexpr int kNodes = 2000;
constexpr int kWithSid = 200;  // every tenth node

std::string system_id(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "0000.%04d.%04d.00", n / 10000, n % 10000);
  return text;
}

std::string router_id(int n) {
  return "10." + std::to_string(n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
         std::to_string(n % 256);
}

IgpPrefix node_sid(const std::string& node, i32 sid) {
  IgpPrefix p;
  p.igp_router_id = node;
  p.bgp_ls_attributes.emplace();
  auto& ps = p.bgp_ls_attributes->prefix_sid.emplace();
  ps.prefix_sid = sid;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  p.bgp_ls_attributes->prefix_attribute_flags.emplace().node = true;
  return p;
}

void add_link(Topology& t, int a, int b) {
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    IgpLink l;
    l.route_key = system_id(from) + ">" + system_id(to);
    l.igp_router_id = system_id(from);
    l.remote_igp_router_id = system_id(to);
    l.ipv4_neighbor_address = router_id(to);
    l.bgp_ls_attributes.emplace().igp_metric = 10 + (from + to) % 7;
    t.isis_links[system_id(from)].push_back(l);
  }
}

// 2,000 nodes of one level (one area for level 1), every one with a router id, every tenth with
// an IPv4 node SID; a ring with chords, so every node reaches every other.
TopologyDatabase large_topology(bool level1) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  for (int n = 0; n < kNodes; ++n) {
    const std::string id = system_id(n);
    Node& node = level1 ? t.isis_l1_nodes[id] : t.isis_l2_nodes[id];
    if (level1) node.bgp_ls_attributes.emplace().isis_area_id = "49.0001";
    t.isis_rid_sysid_mappings[router_id(n)] = id;
    if (n % (kNodes / kWithSid) == 0) t.isis_prefixes[router_id(n) + "/32"] = {node_sid(id, n)};
    add_link(t, n, (n + 1) % kNodes);
    add_link(t, n, (n + 37) % kNodes);
  }
  return db;
}

MeshTemplate bench_template() {
  MeshTemplate t;
  t.valid_config = true;
  t.srte_distinguisher = 1;
  t.topology_id = kTopo;
  t.color = 100;
  t.setup_priority = 7;
  t.hold_priority = 7;
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_option = "dynamic";
  cp.path_preference = 100;
  t.candidate_paths = std::vector<CandidatePath>{cp, cp};
  return t;
}

// One run's expansion of one template, with the run's caches and the engine's lookup indexes,
// until the policies are stored in `policies`. A first run meets only new names; a later run finds
// every name known and every policy stored, and replaces them.
void expand_large(benchmark::State& state, bool level1) {
  const bool first_run = state.range(0) == 0;
  const TopologyDatabase db = large_topology(level1);
  const MeshTemplate t = bench_template();
  TopologyIndexCache indexes;
  NullLogSink log;
  auto expand_into = [&](EngineState& s) {
    RunCaches caches;
    store_generated_policies(
        s, generate_policies_from_mesh_template("t", t, db, s.policy_id_manager, log, false));
    return caches.reachability.runs();
  };
  auto s = std::make_unique<EngineState>();
  if (!first_run) expand_into(*s);
  u64 runs = 0;
  for (auto _ : state) {
    if (first_run) {
      state.PauseTiming();
      s = std::make_unique<EngineState>();
      state.ResumeTiming();
    }
    runs = expand_into(*s);
  }
  state.counters["policies"] = static_cast<double>(s->policies.size());
  state.counters["spf_runs"] = static_cast<double>(runs);
}

void BM_ExpandLevel2(benchmark::State& state) { expand_large(state, false); }
BENCHMARK(BM_ExpandLevel2)->ArgName("later_run")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExpandLevel1(benchmark::State& state) { expand_large(state, true); }
BENCHMARK(BM_ExpandLevel1)->ArgName("later_run")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr i32 kMin = kMinPolicyIndex;
constexpr i32 kMax = kMaxPolicyIndex;

// Every index in use.
PolicyIdManager full_allocator() {
  PolicyIdManager ids(kMin, kMax);
  for (i32 i = 0; i <= kMax - kMin; ++i) ids.get_policy_index("p" + std::to_string(i));
  return ids;
}

// 99,999 indexes in use; the free one lies just behind the cursor, so the search goes round the
// whole range to find it.
void BM_NewNameWithOneFreeIndex(benchmark::State& state) {
  PolicyIdManager ids = full_allocator();
  ids.remove_policy_id("p" + std::to_string(kMax - kMin));  // 200000; the cursor is at 100001
  for (auto _ : state) {
    benchmark::DoNotOptimize(ids.get_policy_index("new"));
    ids.remove_policy_id("new");
    ids.next_id = kMin;
  }
}
BENCHMARK(BM_NewNameWithOneFreeIndex)->Unit(benchmark::kMicrosecond);

// Silences standard error for the length of a scope: the exhausted range writes a line per call.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_NewNameOnAFullRange(benchmark::State& state) {
  PolicyIdManager ids = full_allocator();
  QuietStderr quiet;
  for (auto _ : state) benchmark::DoNotOptimize(ids.get_policy_index("new"));
}
BENCHMARK(BM_NewNameOnAFullRange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv
