// Explicit paths and endpoint resolution on a synthetic IS-IS domain of 5,000 nodes: a grid of
// 50 x 100 routers, each linked to its right and lower neighbour with metrics 1 to 10, and a
// loopback prefix with a node SID per router.
//
// ExplicitPath/*: headend in one corner, three loose hops spread over the grid, endpoint in the
// opposite corner; four runs per path (three loose segments and the last one). "multipath" keeps
// equal-cost predecessors, "single_path" is multipath_limit 1 with its exclusion lists. "/cold"
// compiles the domain for every run; "/view_cache" shares compiled domains as a recalculation run
// does.
//
// FeedMap/*: the converter's 2,000-node map (bench/full_run_bench's), one random pair with a
// loose hop halfway along its shortest path, with compiled views shared as in a recalculation
// run: "text" makes the text maps (process_explicit_path), "compact" the compact run
// (explicit_path_run); "/single_path" is multipath_limit 1.
//
// ReachabilityChecks/*: the reachability checks of a level-1 address advertised by 100 routers of
// the headend's area: one run per check, or one shared run through the memo.
// EndpointResolution: the whole resolution of that address (its checks share one run).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "feed/messages.h"
#include "feed/network.h"
#include "path/compiled_view.h"
#include "path/endpoints.h"
#include "path/endpoints_reachability.h"
#include "path/explicit_path.h"
#include "path/spf.h"
#include "path/spf_run.h"

namespace {

using namespace qv;

constexpr int kRows = 50;
constexpr int kCols = 100;

std::string system_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0000.%04d.%04d", i / 10000, i % 10000);
  return buf;
}

std::string loopback(int i) {
  return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

i32 metric(int a, int b) { return 1 + static_cast<i32>((a * 7919 + b * 104729) % 10); }

IgpLink link(int from, int to, int subnet) {
  IgpLink l;
  l.route_key = system_id(from) + "->" + system_id(to);
  l.igp_router_id = system_id(from);
  l.remote_igp_router_id = system_id(to);
  l.ipv4_neighbor_address = "172." + std::to_string(16 + subnet / 65536) + "." +
                            std::to_string(subnet / 256 % 256) + "." + std::to_string(subnet % 256);
  auto& attrs = l.bgp_ls_attributes.emplace();
  attrs.igp_metric = metric(from, to);
  attrs.te_default_metric = metric(to, from);
  return l;
}

IgpPrefix advertisement(int node, i32 sid) {
  IgpPrefix p;
  p.igp_router_id = system_id(node);
  auto& ps = p.bgp_ls_attributes.emplace().prefix_sid.emplace();
  ps.prefix_sid = sid;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  return p;
}

// The grid in `table` (a level-2 or level-1 node table) of topology 1.
struct Grid {
  TopologyDatabase db;

  explicit Grid(bool level1) {
    Topology& t = db[1];
    NodeTable& nodes = level1 ? t.isis_l1_nodes : t.isis_l2_nodes;
    int subnet = 0;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        const int i = r * kCols + c;
        Node& n = nodes[system_id(i)];
        n.bgp_ls_attributes.emplace().isis_area_id = "49.0001";
        t.isis_prefixes[loopback(i)] = {advertisement(i, i + 1)};
        for (int next : {c + 1 < kCols ? i + 1 : -1, r + 1 < kRows ? i + kCols : -1}) {
          if (next < 0) continue;
          t.isis_links[system_id(i)].push_back(link(i, next, ++subnet));
          t.isis_links[system_id(next)].push_back(link(next, i, ++subnet));
        }
      }
    }
  }
};

int at(int r, int c) { return r * kCols + c; }

void ExplicitPath(benchmark::State& state, bool single_path, bool view_cache) {
  const Grid grid(false);
  const HeadendStruct headend{system_id(at(0, 0)), "isis", "l2"};
  EndpointDict endpoint;
  endpoint.endpoint = system_id(at(kRows - 1, kCols - 1));
  endpoint.af = "ipv4";
  endpoint.link_type = "node";
  endpoint.protocol = "isis";
  endpoint.level = "l2";
  endpoint.topology_id = 1;

  CandidatePath cp;
  cp.setup_priority = 7;
  cp.path_option = "explicit";
  std::vector<ExplicitPathIndex> hops;
  for (int node : {at(10, 30), at(40, 55), at(20, 80)}) {
    hops.push_back(ExplicitPathIndex{static_cast<i32>(hops.size() + 1), "loose", loopback(node)});
  }
  cp.explicit_path_indexes = hops;
  if (single_path) cp.multipath_limit = 1;

  std::optional<CompiledViewCache> views;
  if (view_cache) views.emplace();
  for (auto _ : state) {
    SpfResult r = process_explicit_path(headend, endpoint, 1, grid.db, &cp);
    if (!r.distances) state.SkipWithError("path failed");
    benchmark::DoNotOptimize(r);
  }
}

// The feed's map in IS-IS level 2 of topology 1, and a pair drawn as full_run_bench's OnePolicy
// draws it.
struct FeedMap {
  TopologyDatabase db;
  HeadendStruct headend;
  EndpointDict endpoint;
  std::string halfway;  // loopback of the middle node of a shortest path between them

  FeedMap() {
    constexpr i32 kNodes = 2000;
    constexpr u32 kSeed = 2000;
    const feed::Network net = feed::random_geometric_network(kNodes, kSeed);
    feed::FeedOptions o;
    o.seed = kSeed;
    Topology& t = db[1];
    for (i32 n = 0; n < kNodes; ++n) {
      t.isis_l2_nodes[feed::node_id(o, n)] = feed::node_record(net, o, n);
      t.isis_prefixes[feed::loopback(n)] = {feed::prefix_record(o, n)};
    }
    for (std::size_t l = 0; l < net.links.size(); ++l) {
      t.isis_links[feed::node_id(o, net.links[l].a)].push_back(feed::link_record(net, o, l, false));
      t.isis_links[feed::node_id(o, net.links[l].b)].push_back(feed::link_record(net, o, l, true));
    }
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<i32> node(0, kNodes - 1);
    const i32 h = node(rng);
    i32 e = node(rng);
    if (h == e) e = (e + 1) % kNodes;
    headend = {feed::node_id(o, h), "isis", "l2"};
    endpoint.endpoint = feed::node_id(o, e);
    endpoint.af = "ipv4";
    endpoint.link_type = "node";
    endpoint.protocol = "isis";
    endpoint.level = "l2";
    endpoint.topology_id = 1;

    // Back from the endpoint over first predecessors.
    const std::vector<std::string> none;
    auto run =
        shortest_path_run(headend, endpoint, 1, db, nullptr, none, none, nullptr, nullptr, nullptr);
    std::vector<u32> path;
    for (i32 v = run->index_of(endpoint.endpoint); v >= 0 && v != run->head;) {
      path.push_back(static_cast<u32>(v));
      auto preds = run->preds_of(static_cast<u32>(v));
      v = preds.empty() ? -1 : static_cast<i32>(preds.front().node);
    }
    const std::string middle(run->name(path[path.size() / 2]));
    for (i32 n = 0; n < kNodes; ++n) {
      if (feed::node_id(o, n) == middle) halfway = feed::loopback(n);
    }
  }
};

void FeedMapPath(benchmark::State& state, bool compact, bool single_path) {
  static const FeedMap map;
  CandidatePath cp;
  cp.setup_priority = 7;
  cp.path_option = "explicit";
  cp.explicit_path_indexes = std::vector<ExplicitPathIndex>{{1, "loose", map.halfway}};
  if (single_path) cp.multipath_limit = 1;
  CompiledViewCache views;
  for (auto _ : state) {
    if (compact) {
      std::shared_ptr<const SpfRun> r =
          explicit_path_run(map.headend, map.endpoint, 1, map.db, &cp);
      if (!r) state.SkipWithError("no compact run");
      benchmark::DoNotOptimize(r);
    } else {
      SpfResult r = process_explicit_path(map.headend, map.endpoint, 1, map.db, &cp);
      if (!r.distances) state.SkipWithError("path failed");
      benchmark::DoNotOptimize(r);
    }
  }
}

// A level-1 address advertised by 100 routers of the headend's area.
struct AnycastGrid : Grid {
  std::vector<std::string> originators;
  AnycastGrid() : Grid(true) {
    std::vector<IgpPrefix> anycast;
    for (int i = 0; i < 100; ++i) {
      anycast.push_back(advertisement(at(i / 2, (i % 2) * 50 + 1), 99));
      originators.push_back(anycast.back().igp_router_id);
    }
    db[1].isis_prefixes["10.255.255.255"] = anycast;
  }
};

void ReachabilityChecks(benchmark::State& state, bool memo) {
  const AnycastGrid grid;
  const std::string headend = system_id(0);
  CompiledViewCache views;
  for (auto _ : state) {
    std::optional<ReachabilityMemo> shared;
    if (memo) shared.emplace();
    int reached = 0;
    for (const std::string& node : grid.originators) {
      reached += memo ? shared->check_if_shortest_path_possible(headend, node, "isis", "l1", "ipv4",
                                                                std::nullopt, 1, grid.db)
                      : check_if_shortest_path_possible(headend, node, "isis", "l1", "ipv4",
                                                        std::nullopt, 1, grid.db);
    }
    if (reached != 100) state.SkipWithError("unreachable originator");
  }
}

void EndpointResolution(benchmark::State& state) {
  const AnycastGrid grid;
  const std::optional<HeadendStruct> headend = HeadendStruct{system_id(0), "isis", "l1"};
  const std::optional<std::string> ip = "10.255.255.255";
  const EpeTopology epe;
  const CandidatePath cp;
  CompiledViewCache views;
  for (auto _ : state) {
    std::vector<EndpointDict> list = get_endpoint_list_by_ip(headend, 1, ip, grid.db, epe, cp);
    if (list.size() != 100) state.SkipWithError("candidates missing");
    benchmark::DoNotOptimize(list);
  }
}

BENCHMARK_CAPTURE(ExplicitPath, multipath / cold, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExplicitPath, multipath / view_cache, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExplicitPath, single_path / view_cache, true, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedMapPath, text, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedMapPath, compact, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedMapPath, text / single_path, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedMapPath, compact / single_path, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReachabilityChecks, run_per_check, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReachabilityChecks, shared_memo, true)->Unit(benchmark::kMillisecond);
BENCHMARK(EndpointResolution)->Unit(benchmark::kMillisecond);

}  // namespace
