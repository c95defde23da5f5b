// Long explicit SR-TE paths: one policy calculated (calculate_policy on a context of its own), and
// the explicit path computation alone for comparison.
//
// Grid/N         a 6 x 6 IS-IS grid, TE metric 1 on every link and IGP metrics 1-9 scattered,
//                the TE policy from one corner to the opposite one with N loose hops alternating
//                the two corners: its lists pass the record limit ("Segment lists too large to
//                publish").
// GridPath/N     the explicit path computation of the same path alone.
// AttMpls/loose  the Topology Zoo's AttMpls map, 10,000 loose hops alternating two routers far
//                apart; AttMpls/strict 10,000 strict hops back and forth over one link, addressed
//                by interface address. AttMpls/loose_path, /strict_path: their path computation
//                alone.
// Counters: success, lists (published), keepalive_gap_ms (the longest stretch of a calculation
// between two chances to send the keepalive, by the steady clock), peak_rss_MB (getrusage; run
// one case per process to read it for that case). The policy is copied in before each
// calculation, untimed, as the run's table holds it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "calc/calculate_policy.h"
#include "feed/gml.h"
#include "feed/in_process.h"
#include "feed/messages.h"
#include "feed/network.h"
#include "path/explicit_path.h"

namespace qv {
namespace {

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The stores of one network and a policy over them.
struct Case {
  TopologyDatabase topologies;
  EpeTopology epe;
  MultiTopologyNodes mt_nodes;
  SampledPolicies sampled;
  Policy policy;
  HeadendStruct headend;
  EndpointDict endpoint;
};

IgpLink grid_link(const std::string& from, const std::string& to, i32 igp, i32 adj,
                  const std::string& local, const std::string& remote) {
  IgpLink l;
  l.route_key = "[" + from + ">" + to + "]";
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_interface_address = local;
  l.ipv4_neighbor_address = remote;
  auto& a = l.bgp_ls_attributes.emplace();
  a.igp_metric = igp;
  a.te_default_metric = 1;
  AdjSid s;
  s.adj_flags.value = true;
  s.adj_flags.local = true;
  s.adj_sid = adj;
  a.adj_sids = std::vector<AdjSid>{s};
  return l;
}

IgpPrefix node_sid(const std::string& node, i32 index) {
  IgpPrefix p;
  p.igp_router_id = node;
  auto& attrs = p.bgp_ls_attributes.emplace();
  auto& ps = attrs.prefix_sid.emplace();
  ps.prefix_sid = index;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  attrs.prefix_attribute_flags = PrefixAttributeFlags{};
  attrs.prefix_attribute_flags->node = true;
  return p;
}

Policy sr_policy(const std::string& headend, const std::string& endpoint, const char* metric,
                 std::vector<ExplicitPathIndex> hops) {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_option = "explicit";
  cp.path_preference = 100;
  cp.setup_priority = 7;
  cp.hold_priority = 7;
  cp.metric = metric;
  cp.explicit_path_indexes = std::move(hops);
  Policy p;
  p.valid_config = true;
  p.headend = headend;
  p.topology_id = 1;
  p.endpoint = endpoint;
  p.color = 100;
  p.srte_distinguisher = 1;
  p.install_protocol = "srte";
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.candidate_paths = std::vector<CandidatePath>{cp};
  return p;
}

EndpointDict l2_endpoint(const std::string& node) {
  EndpointDict e;
  e.endpoint = node;
  e.af = "ipv4";
  e.link_type = "node";
  e.protocol = "isis";
  e.topology_id = 1;
  e.level = "l2";
  return e;
}

std::unique_ptr<Case> grid_case(int hops) {
  constexpr int kSide = 6;
  auto c = std::make_unique<Case>();
  Topology& t = c->topologies[1];
  auto id = [](int r, int col) { return "R" + std::to_string(r) + std::to_string(col) + "00"; };
  auto lo = [](int r, int col) { return "1.1.1." + std::to_string(10 * r + col); };
  for (int r = 0; r < kSide; ++r) {
    for (int col = 0; col < kSide; ++col) {
      Node& n = t.isis_l2_nodes[id(r, col)];
      n.igp_router_id = id(r, col);
      auto& a = n.bgp_ls_attributes.emplace();
      a.srgb_base = 16000;
      a.srgb_range = 8000;
      t.isis_prefixes[lo(r, col)] = {node_sid(id(r, col), 10 * r + col + 1)};
      t.isis_rid_sysid_mappings[lo(r, col)] = id(r, col);
    }
  }
  i32 adj = 24000;
  int subnet = 0;
  // The link between (ra, ca) and (rb, cb) has IGP metric 1 + (7 (ra + rb) + 3 (ca + cb)) mod 9.
  auto metric = [](int ra, int ca, int rb, int cb) -> i32 {
    return 1 + (7 * (ra + rb) + 3 * (ca + cb)) % 9;
  };
  auto both = [&](int ra, int ca, int rb, int cb) {
    const std::string net = "10.9." + std::to_string(subnet / 100) + "." + std::to_string(subnet);
    ++subnet;
    const std::string a = id(ra, ca);
    const std::string b = id(rb, cb);
    t.isis_links[a].push_back(
        grid_link(a, b, metric(ra, ca, rb, cb), adj++, net + ".1", net + ".2"));
    t.isis_links[b].push_back(
        grid_link(b, a, metric(ra, ca, rb, cb), adj++, net + ".2", net + ".1"));
  };
  for (int r = 0; r < kSide; ++r) {
    for (int col = 0; col < kSide; ++col) {
      if (col + 1 < kSide) both(r, col, r, col + 1);
      if (r + 1 < kSide) both(r, col, r + 1, col);
    }
  }
  const std::string from = lo(0, 0);
  const std::string to = lo(kSide - 1, kSide - 1);
  std::vector<ExplicitPathIndex> list;
  for (int i = 0; i < hops; ++i) {
    list.push_back(ExplicitPathIndex{i + 1, "loose", i % 2 == 0 ? to : from});
  }
  c->policy = sr_policy(from, to, "te", std::move(list));
  c->headend = {id(0, 0), "isis", "l2"};
  c->endpoint = l2_endpoint(id(kSide - 1, kSide - 1));
  return c;
}

// AttMpls in IS-IS level 2 as the converter feeds it; `strict`: hops back and forth over the
// first link of router a, else loose hops alternating a and the router farthest from it.
std::unique_ptr<Case> att_case(bool strict) {
  constexpr int kHops = 10'000;
  const char* data = std::getenv("QV_DATA_DIR");
  std::ifstream in(std::string(data != nullptr ? data : QV_DATA_DIR) + "/topology-zoo/AttMpls.gml");
  std::stringstream text;
  text << in.rdbuf();
  auto graph = feed::read_gml_graph(text.str());
  if (!graph) return nullptr;
  auto net = feed::network_from_gml(*graph);
  if (!net) return nullptr;
  feed::FeedOptions o;
  auto c = std::make_unique<Case>();
  Topology& t = c->topologies[1];
  const i32 nodes = static_cast<i32>(net->nodes.size());
  for (i32 n = 0; n < nodes; ++n) {
    t.isis_l2_nodes[feed::node_id(o, n)] = feed::node_record(*net, o, n);
    t.isis_links[feed::node_id(o, n)] = feed::link_records(*net, o, n);
    t.isis_prefixes[feed::loopback(n)] = {feed::prefix_record(o, n)};
    t.isis_rid_sysid_mappings[feed::loopback(n)] = feed::node_id(o, n);
  }
  const i32 a = 0;
  std::vector<ExplicitPathIndex> list;
  if (strict) {
    const IgpLink& there = t.isis_links[feed::node_id(o, a)].front();
    const std::string b = there.remote_igp_router_id;
    std::string back;
    for (const IgpLink& l : t.isis_links[b]) {
      if (l.remote_igp_router_id == feed::node_id(o, a)) back = *l.ipv4_neighbor_address;
    }
    for (int i = 0; i < kHops; ++i) {
      list.push_back(
          ExplicitPathIndex{i + 1, "strict", i % 2 == 0 ? *there.ipv4_neighbor_address : back});
    }
    i32 bn = 0;
    while (feed::node_id(o, bn) != b) ++bn;
    c->policy = sr_policy(feed::loopback(a), feed::loopback(bn), "igp", std::move(list));
    c->endpoint = l2_endpoint(b);
  } else {
    // The router the most links away from a.
    std::vector<int> hops_to(static_cast<std::size_t>(nodes), -1);
    std::vector<i32> queue{a};
    hops_to[0] = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      for (const IgpLink& l : t.isis_links[feed::node_id(o, queue[i])]) {
        for (i32 m = 0; m < nodes; ++m) {
          if (feed::node_id(o, m) == l.remote_igp_router_id && hops_to[m] < 0) {
            hops_to[m] = hops_to[queue[i]] + 1;
            queue.push_back(m);
          }
        }
      }
    }
    const i32 b = queue.back();
    for (int i = 0; i < kHops; ++i) {
      list.push_back(
          ExplicitPathIndex{i + 1, "loose", i % 2 == 0 ? feed::loopback(b) : feed::loopback(a)});
    }
    c->policy = sr_policy(feed::loopback(a), feed::loopback(b), "igp", std::move(list));
    c->endpoint = l2_endpoint(feed::node_id(o, b));
  }
  c->headend = {feed::node_id(o, a), "isis", "l2"};
  return c;
}

void calculate(benchmark::State& state, Case& c) {
  feed::StillClock clock;
  NullLogSink log;
  bool success = false;
  std::size_t lists = 0;
  std::string reason;
  using Steady = std::chrono::steady_clock;
  Steady::duration longest_gap{};
  for (auto _ : state) {
    state.PauseTiming();
    std::map<std::string, Policy> policies{{"P", c.policy}};
    state.ResumeTiming();
    SpfCacheTable spf_cache;
    DisjointGroupTable disjoint;
    MeshDisjointGroupTable mesh_disjoint;
    RunCaches caches;
    CalcContext ctx{c.topologies, c.epe,         c.mt_nodes, c.sampled, spf_cache,
                    disjoint,     mesh_disjoint, caches,     clock,     log};
    Steady::time_point last = Steady::now();
    ctx.keepalive = [&] {
      const Steady::time_point now = Steady::now();
      longest_gap = std::max(longest_gap, now - last);
      last = now;
    };
    success = calculate_policy("P", policies, ctx, false).success;
    longest_gap = std::max(longest_gap, Steady::now() - last);
    const Policy& p = policies.at("P");
    lists = p.sid_lists ? p.sid_lists->size() : 0;
    const auto& cp = p.candidate_paths->front();
    reason = cp.reason_failed.value_or("");
    state.PauseTiming();
    policies.clear();
    state.ResumeTiming();
  }
  state.counters["success"] = success ? 1 : 0;
  state.counters["lists"] = static_cast<double>(lists);
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["keepalive_gap_ms"] =
      std::chrono::duration<double, std::milli>(longest_gap).count();
  state.SetLabel(reason);
}

void path_only(benchmark::State& state, Case& c) {
  const CandidatePath& cp = c.policy.candidate_paths->front();
  for (auto _ : state) {
    SpfResult text;
    auto run = explicit_path_run(c.headend, c.endpoint, 1, c.topologies, &cp, &text);
    if (!run && !text.distances) state.SkipWithError("no path");
    benchmark::DoNotOptimize(run);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_Grid(benchmark::State& state) {
  auto c = grid_case(static_cast<int>(state.range(0)));
  calculate(state, *c);
}

void BM_GridPath(benchmark::State& state) {
  auto c = grid_case(static_cast<int>(state.range(0)));
  path_only(state, *c);
}

void BM_AttMpls(benchmark::State& state, bool strict, bool path_alone) {
  auto c = att_case(strict);
  if (!c) {
    state.SkipWithError("the map cannot be read");
    return;
  }
  path_alone ? path_only(state, *c) : calculate(state, *c);
}

BENCHMARK(BM_Grid)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridPath)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttMpls, loose, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttMpls, strict, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttMpls, loose_path, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttMpls, strict_path, true, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
