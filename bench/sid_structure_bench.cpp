// SID-structure resolution and segment lists.
//
// On a synthetic IS-IS level-2 domain of 2,000 nodes (a ring plus random chords, about four links
// per node, metrics 1-100 with ties; SRGB and prefix SID on every node, an adjacency SID on every
// link), dynamic candidate paths on IGP metrics between random pairs:
//   Sid_ConstrainedRun   the constrained shortest-path run alone
//   Sid_ResolveCold      a resolution with an empty SPF cache (every comparison runs)
//   Sid_ResolveWarm      a resolution with the SPF cache of 2,000 earlier resolutions
//   Sid_WalksWarm        the same pairs without candidate path on the warm cache: the path comes
//                        from the cache, so this is the walks and lookups alone
//
// On a leaf-spine fabric (16 spines, 64 leaves, two parallel links per pair, one of each pair
// excluded by affinity, so that every step needs an adjacency SID):
//   Sid_FabricLists      resolution, segment lists and de-duplication between random leaves;
//                        counter lists/s
// The forwarding check of resolved structures alone (built and checked anew each time, on the
// warm SPF cache): Sid_CheckWarm on the domain's pairs, Sid_FabricCheck on the fabric's;
// counter forwards_share.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "calc/forwarding_check.h"
#include "calc/segment_lists.h"
#include "calc/sid_structure.h"
#include "path/compiled_view.h"
#include "path/spf.h"
#include "path/topology_index.h"

namespace {

using namespace qv;

constexpr i32 kTopo = 1;

struct Domain {
  TopologyDatabase db;
  std::vector<std::string> ids;
};

std::string router_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%04d.%02d00", i / 1000000, (i / 100) % 10000, i % 100);
  return buf;
}

IgpLink make_link(const std::string& from, const std::string& to, int serial, int metric,
                  const char* admin_group) {
  IgpLink l;
  l.route_key = "[E][L2][N[s" + from + "]][R[s" + to + "]][L[i" + std::to_string(serial) + "]]";
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_interface_address =
      "10.0." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  l.ipv4_neighbor_address =
      "10.1." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  IgpLinkBgpLsAttributes a;
  a.igp_metric = metric;
  a.te_default_metric = metric;
  a.admin_group = admin_group;
  AdjFlags flags;
  flags.af = false;
  flags.value = true;
  flags.local = true;
  a.adj_sids =
      std::vector<AdjSid>{AdjSid{.weight = 0, .adj_flags = flags, .adj_sid = 24000 + serial}};
  l.bgp_ls_attributes = std::move(a);
  return l;
}

void add_router(Topology& t, Domain& d, int i) {
  d.ids.push_back(router_id(i));
  const std::string& id = d.ids.back();
  Node& n = t.isis_l2_nodes[id];
  n.igp_router_id = id;
  n.bgp_ls_attributes.emplace();
  n.bgp_ls_attributes->srgb_base = 16000;
  n.bgp_ls_attributes->srgb_range = 8000;
  IgpPrefix p;
  p.igp_router_id = id;
  p.bgp_ls_attributes.emplace();
  auto& ps = p.bgp_ls_attributes->prefix_sid.emplace();
  ps.prefix_sid = i;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  ps.prefix_flags.mapping_server = false;
  p.bgp_ls_attributes->prefix_attribute_flags = PrefixAttributeFlags{};
  p.bgp_ls_attributes->prefix_attribute_flags->node = true;
  t.isis_prefixes["10.255." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32"]
      .push_back(std::move(p));
}

Domain make_domain(int n) {
  Domain d;
  std::mt19937 rng(777);
  Topology& t = d.db[kTopo];
  for (int i = 0; i < n; ++i) add_router(t, d, i + 1);
  int serial = 0;
  auto adjacency = [&](int a, int b) {
    const int metric = static_cast<int>(rng() % 4 != 0 ? 10 * (1 + rng() % 4) : 1 + rng() % 100);
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      const std::string& from = d.ids[static_cast<std::size_t>(x)];
      t.isis_links[from].push_back(
          make_link(from, d.ids[static_cast<std::size_t>(y)], ++serial, metric, "0x1"));
    }
  };
  for (int i = 0; i < n; ++i) adjacency(i, (i + 1) % n);
  for (int i = 0; i < n; ++i) adjacency(i, static_cast<int>(rng() % static_cast<unsigned>(n)));
  return d;
}

// Spines first, then leaves; every leaf-spine pair has a link of group 0x1 and one of 0x2.
Domain make_fabric() {
  Domain d;
  Topology& t = d.db[kTopo];
  for (int i = 0; i < 80; ++i) add_router(t, d, i + 1);
  int serial = 0;
  for (int s = 0; s < 16; ++s) {
    for (int l = 16; l < 80; ++l) {
      for (const char* group : {"0x1", "0x2"}) {
        const std::string& spine = d.ids[static_cast<std::size_t>(s)];
        const std::string& leaf = d.ids[static_cast<std::size_t>(l)];
        t.isis_links[spine].push_back(make_link(spine, leaf, ++serial, 10, group));
        t.isis_links[leaf].push_back(make_link(leaf, spine, ++serial, 10, group));
      }
    }
  }
  return d;
}

const Domain& domain() {
  static const Domain d = make_domain(2000);
  return d;
}

EndpointDict endpoint(const std::string& node) {
  EndpointDict e;
  e.endpoint = node;
  e.af = "ipv4";
  e.link_type = "node";
  e.protocol = "isis";
  e.topology_id = kTopo;
  e.level = "l2";
  return e;
}

CandidatePath dynamic_igp() {
  CandidatePath cp;
  cp.path_option = "dynamic";
  cp.setup_priority = 0;
  return cp;
}

// 2,000 random pairs of distinct nodes, the same for every benchmark.
std::vector<std::pair<std::string, std::string>> pairs(const Domain& d, std::size_t count,
                                                       std::size_t first = 0) {
  std::mt19937 rng(99);
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t n = d.ids.size() - first;
  while (out.size() < count) {
    const std::size_t a = first + rng() % n, b = first + rng() % n;
    if (a != b) out.emplace_back(d.ids[a], d.ids[b]);
  }
  return out;
}

void Sid_ConstrainedRun(benchmark::State& state) {
  const Domain& d = domain();
  CompiledViewCache views;
  TopologyIndexCache indexes;
  const auto p = pairs(d, 2000);
  const CandidatePath cp = dynamic_igp();
  const std::vector<std::string> none;
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [h, e] = p[k++ % p.size()];
    auto run = shortest_path_run({h, "isis", "l2"}, endpoint(e), kTopo, d.db, &cp, none, none,
                                 nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(run->dist.data());
  }
}
BENCHMARK(Sid_ConstrainedRun)->Unit(benchmark::kMicrosecond);

void resolve_loop(benchmark::State& state, bool warm, bool constrained = true) {
  const Domain& d = domain();
  CompiledViewCache views;
  TopologyIndexCache indexes;
  const auto p = pairs(d, 2000);
  const CandidatePath cp = dynamic_igp();
  NullLogSink log;
  SpfCacheTable cache;
  auto resolve = [&](std::size_t k, SpfCacheTable& c) {
    const auto& [h, e] = p[k % p.size()];
    const HeadendStruct headend{h, "isis", "l2"};
    return resolve_sid_structure(&headend, kTopo, endpoint(e), d.db, constrained ? &cp : nullptr, c,
                                 nullptr, nullptr, log, false);
  };
  if (warm) {
    for (std::size_t k = 0; k < p.size(); ++k) resolve(k, cache);
  }
  std::size_t k = 0, ok = 0;
  for (auto _ : state) {
    if (!warm) cache.clear();
    ok += resolve(k++, cache).sid_dict.success;
  }
  state.counters["success_share"] =
      static_cast<double>(ok) / static_cast<double>(state.iterations());
}

void Sid_ResolveCold(benchmark::State& state) { resolve_loop(state, false); }
BENCHMARK(Sid_ResolveCold)->Unit(benchmark::kMicrosecond);

void Sid_ResolveWarm(benchmark::State& state) { resolve_loop(state, true); }
BENCHMARK(Sid_ResolveWarm)->Unit(benchmark::kMicrosecond);

// Without a candidate path the path itself comes from the warm cache: the walks and lookups alone.
void Sid_WalksWarm(benchmark::State& state) { resolve_loop(state, true, false); }
BENCHMARK(Sid_WalksWarm)->Unit(benchmark::kMicrosecond);

void Sid_FabricLists(benchmark::State& state) {
  static const Domain d = make_fabric();
  CompiledViewCache views;
  TopologyIndexCache indexes;
  const auto p = pairs(d, 2000, 16);
  CandidatePath cp = dynamic_igp();
  cp.exclude_affinity_value = "0x2";
  NullLogSink log;
  SpfCacheTable cache;
  std::size_t k = 0, lists = 0, ok = 0;
  for (auto _ : state) {
    const auto& [h, e] = p[k++ % p.size()];
    const HeadendStruct headend{h, "isis", "l2"};
    SidDict r = resolve_sid_structure(&headend, kTopo, endpoint(e), d.db, &cp, cache, nullptr,
                                      nullptr, log, false)
                    .sid_dict;
    if (!r.success) continue;
    ++ok;
    auto out = eliminate_duplicate_sid_lists(generate_segment_lists(h, e, r.sid_structure));
    lists += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["lists"] =
      benchmark::Counter(static_cast<double>(lists), benchmark::Counter::kIsRate);
  state.counters["lists_per_resolution"] =
      static_cast<double>(lists) / static_cast<double>(std::max<std::size_t>(ok, 1));
  state.counters["success_share"] =
      static_cast<double>(ok) / static_cast<double>(state.iterations());
}
BENCHMARK(Sid_FabricLists)->Unit(benchmark::kMicrosecond);

void check_loop(benchmark::State& state, const Domain& d, const CandidatePath& cp,
                const std::vector<std::pair<std::string, std::string>>& p) {
  CompiledViewCache views;
  TopologyIndexCache indexes;
  NullLogSink log;
  SpfCacheTable cache;
  struct Resolved {
    HeadendStruct headend;
    EndpointDict endpoint;
    SidDict dict;
  };
  std::vector<Resolved> done;
  for (const auto& [h, e] : p) {
    Resolved r{{h, "isis", "l2"}, endpoint(e), {}};
    r.dict = resolve_sid_structure(&r.headend, kTopo, r.endpoint, d.db, &cp, cache, nullptr,
                                   nullptr, log, false)
                 .sid_dict;
    if (r.dict.success) done.push_back(std::move(r));
  }
  std::size_t k = 0, ok = 0;
  for (auto _ : state) {
    const Resolved& r = done[k++ % done.size()];
    ok += ForwardingCheck(r.headend, kTopo, r.endpoint, d.db, cache, &cp, false)
              .forwards_all(r.dict.sid_structure, r.dict.metric);
  }
  state.counters["forwards_share"] =
      static_cast<double>(ok) / static_cast<double>(state.iterations());
}

void Sid_CheckWarm(benchmark::State& state) {
  const Domain& d = domain();
  check_loop(state, d, dynamic_igp(), pairs(d, 2000));
}
BENCHMARK(Sid_CheckWarm)->Unit(benchmark::kMicrosecond);

void Sid_FabricCheck(benchmark::State& state) {
  static const Domain d = make_fabric();
  CandidatePath cp = dynamic_igp();
  cp.exclude_affinity_value = "0x2";
  check_loop(state, d, cp, pairs(d, 2000, 16));
}
BENCHMARK(Sid_FabricCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
