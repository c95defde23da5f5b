// RSVP-TE and EPE-only calculations, debug off.
//
//   Rsvp_ShortestPathAlone   the constrained run an RSVP-TE candidate path makes (view warm)
//   Rsvp_Calculation         the whole RSVP-TE calculation with bandwidth, same pairs, inside a
//                            run (view and reachability memo warm): endpoint lookup, run, route
//                            walk, chunk, reservation, write-back
//   Rsvp_Run                 one run's calculations of 10,000 RSVP-TE policies with bandwidth on
//                            2,000 nodes (200 headends times 50 endpoints)
//   EpeOnly_Indexed          one EPE-only calculation with bandwidth on 1,000 egress routers with
//                            20 peers and 20 links each, through the egress-link index
//   EpeOnly_Scanned          the same without the index

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "calc/epe_only_policy.h"
#include "calc/rsvp_te_policy.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "path/run_caches.h"
#include "path/spf.h"
#include "path/topology_index.h"

namespace {

using namespace qv;

// Plenty, so that repeated reservations never run a link dry.
constexpr i64 kUnreserved = 1'000'000'000'000'000;

// Times RSVP-TE and EPE-only policy calculations on synthetic topologies. make_domain builds a
// seeded IS-IS topology of n nodes, and domain caches one per size. Run bundles the per-run state
// that each CalcContext is built from. rsvp_policy and pair_of pick reproducible headend and
// endpoint pairs. The RSVP cases either call the path run directly or go through
// calculate_rsvp_te_policy. The EPE cases use a store of egress routers and peers that
// egress_store builds once.
struct Domain {
  TopologyDatabase db;
  std::vector<std::string> ids;
};

// IS-IS system ids ending in "00" (other endings are pseudonodes).
std::string system_id(int i) {
  char buf[32];
  // For i = 123456 the three fields are 0, 1234 and 56, giving 0000.1234.5600.
  std::snprintf(buf, sizeof buf, "%04d.%04d.%02d00", i / 1000000, (i / 100) % 10000, i % 100);
  return buf;
}

IgpLink make_link(const std::string& from, const std::string& to, int serial, int metric) {
  IgpLink l;
  l.route_key = "[E][L2][s" + from + "][s" + to + "][" + std::to_string(serial) + "]";
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_interface_address =
      "10.0." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  l.ipv4_neighbor_address =
      "10.1." + std::to_string(serial / 250) + "." + std::to_string(serial % 250);
  IgpLinkBgpLsAttributes a;
  a.igp_metric = metric;
  a.te_default_metric = metric;
  // Eight entries, all kUnreserved, so every index up to priority 7, which the policies here use,
  // finds bandwidth.
  a.unreserved_bandwidth = std::vector<i64>(8, kUnreserved);
  l.bgp_ls_attributes = std::move(a);
  return l;
}

// A ring plus random chords, both directions, metrics 1-100; every node has a router id
// "rid-<n>" and a loopback prefix "lo-<n>".
Domain make_domain(int n) {
  Domain d;
  // Seeding with n makes each size's topology identical on every run, so results compare across
  // runs.
  std::mt19937 rng(4242u + static_cast<unsigned>(n));
  Topology& t = d.db[1];
  for (int i = 0; i < n; ++i) {
    d.ids.push_back(system_id(i + 1));
    // Indexing the map registers the node with a default-constructed entry.
    t.isis_l2_nodes[d.ids.back()];
    // rid-<n> and lo-<n> are the names rsvp_policy uses as headend and endpoint, so both must
    // point at the same system id as ids[n].
    t.isis_rid_sysid_mappings["rid-" + std::to_string(i)] = d.ids.back();
    IgpPrefix p;
    p.igp_router_id = d.ids.back();
    t.isis_prefixes["lo-" + std::to_string(i)] = {p};
  }
  int serial = 0;
  auto adjacency = [&](int a, int b) {
    const int metric = static_cast<int>(1 + rng() % 100);
    const auto& x = d.ids[static_cast<std::size_t>(a)];
    const auto& y = d.ids[static_cast<std::size_t>(b)];
    // Each adjacency adds one link per direction with the same metric and two consecutive serials,
    // so n nodes yield 2n adjacencies and 4n links.
    t.isis_links[x].push_back(make_link(x, y, ++serial, metric));
    t.isis_links[y].push_back(make_link(y, x, ++serial, metric));
  };
  // The ring alone connects every node; the second loop then adds chords to randomly chosen far
  // ends.
  for (int i = 0; i < n; ++i) adjacency(i, (i + 1) % n);
  for (int i = 0; i < n; ++i) adjacency(i, static_cast<int>(rng() % static_cast<unsigned>(n)));
  return d;
}

Domain& domain(int n) {
  static std::map<int, Domain> domains;
  auto it = domains.find(n);
  // std::map keeps references to its values valid across later inserts, so a Domain& handed out
  // earlier stays usable when another size is added.
  if (it == domains.end()) it = domains.emplace(n, make_domain(n)).first;
  return it->second;
}

// Wall time and local time text are fixed so time-dependent output stays constant, while monotonic
// still reads the real steady clock.
class BenchClock : public Clock {
 public:
  u64 wall_ms() override { return 0; }
  i64 utc_seconds() override { return 0; }
  std::string local_time_text() override { return "2026-01-01 00:00:00.000"; }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
};

// What a run lends its calculations.
struct Run {
  EpeTopology epe;
  MultiTopologyNodes mt;
  SampledPolicies sampled;
  SpfCacheTable cache;
  DisjointGroupTable groups;
  MeshDisjointGroupTable mesh_groups;
  RunCaches caches;
  BenchClock clock;
  NullLogSink log;
  CalcContext ctx(TopologyDatabase& db) {
    return CalcContext{db, epe, mt, sampled, cache, groups, mesh_groups, caches, clock, log};
  }
};

CandidatePath rsvp_candidate_path() {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_option = "dynamic";
  cp.path_preference = 100;
  cp.bandwidth = 1;
  return cp;
}

Policy rsvp_policy(int headend, int endpoint) {
  Policy p;
  p.valid_config = true;
  p.rsvp_te = true;
  p.headend = "rid-" + std::to_string(headend);
  p.endpoint = "lo-" + std::to_string(endpoint);
  p.topology_id = 1;
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.srte_distinguisher = 1;
  p.service_loopback = "198.51.100.1";
  p.candidate_paths = std::vector<CandidatePath>{rsvp_candidate_path()};
  return p;
}

std::pair<int, int> pair_of(std::size_t k, int n) {
  // Multiplying by two primes spreads successive k over the nodes; for k = 3 and n = 1000 the pair
  // is (757, 204), and an endpoint equal to the headend moves up by one, so the two differ
  // whenever n is above one.
  const int h = static_cast<int>((k * 7919) % static_cast<std::size_t>(n));
  const int e = static_cast<int>((k * 104729 + 17) % static_cast<std::size_t>(n));
  return {h, e == h ? (e + 1) % n : e};
}

void Rsvp_ShortestPathAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Domain& d = domain(n);
  Run run;
  CandidatePath cp = rsvp_candidate_path();
  cp.setup_priority = 7;
  cp.hold_priority = 7;
  cp.rsvp_te = true;
  const std::vector<std::string> none;
  std::size_t k = 0;
  for (auto _ : state) {
    // The indices are positions in ids, turned into system ids below, rather than the rid- and lo-
    // names the full calculation uses.
    auto [h, e] = pair_of(k++, n);
    EndpointDict endpoint;
    endpoint.endpoint = d.ids[static_cast<std::size_t>(e)];
    endpoint.af = "ipv4";
    endpoint.link_type = "node";
    endpoint.protocol = "isis";
    endpoint.level = "l2";
    endpoint.topology_id = 1;
    auto r = shortest_path_run({d.ids[static_cast<std::size_t>(h)], "isis", "l2"}, endpoint, 1,
                               d.db, &cp, none, none, nullptr, &run.groups, &run.mesh_groups);
    benchmark::DoNotOptimize(r->preds.data());
  }
}
BENCHMARK(Rsvp_ShortestPathAlone)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void Rsvp_Calculation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Domain& d = domain(n);
  Run run;
  CalcContext ctx = run.ctx(d.db);
  std::map<std::string, Policy> policies;
  // One untimed call before the loop with its result discarded, so the timed calls start with
  // whatever state it left behind in the context.
  calculate_rsvp_te_policy("warm", policies, ctx, false);
  std::size_t k = 0;
  std::size_t succeeded = 0;
  for (auto _ : state) {
    auto [h, e] = pair_of(k++, n);
    // Overwriting the same key binds p to the current pair before each timed calculation.
    policies["p"] = rsvp_policy(h, e);
    succeeded += calculate_rsvp_te_policy("p", policies, ctx, false).success ? 1 : 0;
  }
  // Fraction of timed calls that returned success; 1.0 means every call did.
  state.counters["success_share"] =
      static_cast<double>(succeeded) / static_cast<double>(state.iterations());
}
BENCHMARK(Rsvp_Calculation)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void Rsvp_Run(benchmark::State& state) {
  Domain& d = domain(2000);
  std::map<std::string, Policy> stored;
  std::vector<std::string> names;
  for (int h = 0; h < 200; ++h) {
    for (int e = 0; e < 50; ++e) {
      const int headend = h * 10;
      // Headends are every tenth node from 0 to 1990; for h = 3 and e = 2 the endpoint is 30 + 1 +
      // 78 = 109, and since 1 + 39e stays below 2,000 for e under 50 it never equals the headend.
      const int endpoint = (headend + 1 + e * 39) % 2000;
      names.push_back("p" + std::to_string(h) + "_" + std::to_string(e));
      stored[names.back()] = rsvp_policy(headend, endpoint);
    }
  }
  std::size_t succeeded = 0;
  for (auto _ : state) {
    // Constructed inside the loop, so each pass starts with default-constructed tables and caches
    // and measures a whole cold run.
    Run run;
    CalcContext ctx = run.ctx(d.db);
    for (const std::string& name : names) {
      succeeded += calculate_rsvp_te_policy(name, stored, ctx, false).success ? 1 : 0;
    }
  }
  state.counters["policies"] = static_cast<double>(names.size());
  state.counters["success_share"] =
      static_cast<double>(succeeded) / static_cast<double>(state.iterations() * names.size());
}
BENCHMARK(Rsvp_Run)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 egress routers, each with 20 BGP-LS links and 20 configured peers; peer j of router i is
// 10.<i / 250>.<i % 250>.<j + 1>.
EpeTopology& egress_store() {
  static EpeTopology epe = [] {
    EpeTopology s;
    for (int i = 0; i < 1000; ++i) {
      const std::string router = "192.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      for (int j = 0; j < 20; ++j) {
        const std::string peer = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                                 "." + std::to_string(j + 1);
        BgpLsLink l;
        l.ipv4_neighbor_address = peer;
        l.ipv4_interface_address = "172.16.0." + std::to_string(j + 1);
        l.bgp_ls_attributes =
            BgpLsLinkBgpLsAttributes{std::vector<PeerSid>{{"peer_node", {true}, 20000 + j}}};
        s.ls_links[router].push_back(l);
        ConfiguredEgressPeer p;
        p.remote_ip = peer;
        p.node_ipv4_address = router;
        p.unreserved_bandwidth = std::vector<i64>(8, kUnreserved);
        s.configured_egress_nodes[router].push_back(p);
      }
    }
    return s;
  }();
  return epe;
}

void epe_only(benchmark::State& state, bool indexed) {
  Run run;
  // Assigned before the timed loop, so copying the 20,000-peer store is not part of the
  // measurement.
  run.epe = egress_store();
  // No IGP topology is built; the EPE cases run on an empty database.
  TopologyDatabase db;
  CalcContext ctx = run.ctx(db);
  std::optional<TopologyIndexCache> index;
  // The cache is constructed only in the indexed case; apart from that, both variants run the same
  // code.
  if (indexed) index.emplace();
  std::map<std::string, Policy> policies;
  Policy p;
  p.valid_config = true;
  p.epe_only = true;
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.srte_distinguisher = 1;
  p.service_loopback = "198.51.100.1";
  CandidatePath cp = rsvp_candidate_path();
  p.candidate_paths = std::vector<CandidatePath>{cp};
  std::size_t k = 0;
  std::size_t succeeded = 0;
  for (auto _ : state) {
    const std::size_t i = (k * 7919) % 1000;
    const std::size_t j = k % 20;
    ++k;
    p.endpoint = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "." +
                 std::to_string(j + 1);
    // Stores a copy of the updated policy under the key e before each calculation.
    policies["e"] = p;
    succeeded += calculate_epe_only_policy("e", policies, ctx, false).success ? 1 : 0;
  }
  state.counters["success_share"] =
      static_cast<double>(succeeded) / static_cast<double>(state.iterations());
}

void EpeOnly_Indexed(benchmark::State& state) { epe_only(state, true); }
BENCHMARK(EpeOnly_Indexed)->Unit(benchmark::kMicrosecond);

void EpeOnly_Scanned(benchmark::State& state) { epe_only(state, false); }
BENCHMARK(EpeOnly_Scanned)->Unit(benchmark::kMicrosecond);

}  // namespace
