// Explicit paths that leave their topology. IS-IS topologies 1 and 2 of 700 level-2 routers each
// (a ring with chords to the 7th and 50th neighbour), joined by 8 multi-topology routers; 20 egress
// routers of topology 2 with BGP-LS links to peers in topology 3 (700 routers). 2,000 policies
// from topology 1 with explicit paths of three loose or strict hops: three quarters end in
// topology 2 (hops: a router of topology 1, a multi-topology router, a router of topology 2), a
// quarter in topology 3 (hops: a multi-topology router, an egress router, the egress peer).
//
// Discovery: the discovery walk of all 2,000 paths in one run (counter per_policy).
// Calculation: the whole calculation of the 2,000 policies in one run.
// PiecesAlone: every IGP piece of those paths calculated alone, as an explicit policy inside its
// own topology (the piece's headend, hops and endpoint), in one run; per_policy divides by the
// 2,000 paths, so it compares with Calculation's. `succeeded` counts the policies that got a
// path.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "calc/calculate_policy.h"
#include "calc/multi_topology_discovery.h"
#include "common/clock.h"
#include "path/run_caches.h"
#include "path/spf.h"
#include "path/topology_index.h"

namespace {

using namespace qv;

constexpr int kNodes = 700;
constexpr int kMtRouters = 8;
constexpr int kEgressRouters = 20;
constexpr int kPolicies = 2000;

std::string system_id(int topology, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%04d.0000", topology, i);
  return buf;
}

int mt_index(int j) { return 87 * j + 50; }
int egress_index(int k) { return 35 * k + 10; }
int peer_index(int k) { return 35 * k + 20; }

std::string router_id(int topology, int i) {
  if (topology != 3) {
    for (int j = 0; j < kMtRouters; ++j) {
      if (i == mt_index(j)) return "9.9.0." + std::to_string(j);
    }
  }
  return std::to_string(topology) + ".0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

std::string peer_address(int k) { return "172.16." + std::to_string(k) + ".2"; }

IgpLink adjacency(int topology, int from, int to) {
  IgpLink l;
  l.igp_router_id = system_id(topology, from);
  l.remote_igp_router_id = system_id(topology, to);
  l.route_key = "[E][L2]" + l.igp_router_id + ">" + l.remote_igp_router_id;
  // Unique per adjacency; addresses are compared as text only.
  l.ipv4_neighbor_address =
      "10." + std::to_string(topology) + "." + std::to_string(from) + "." + std::to_string(to);
  auto& attrs = l.bgp_ls_attributes.emplace();
  attrs.igp_metric = 1 + (std::min(from, to) * 7919 + std::max(from, to) * 104729) % 97;
  attrs.te_default_metric = 10;
  attrs.unreserved_bandwidth = std::vector<i64>(8, 1000000000);
  AdjSid adj;
  adj.adj_flags.af = false;
  adj.adj_flags.value = true;
  adj.adj_flags.local = true;
  adj.adj_sid = 15000 + to;
  attrs.adj_sids = std::vector{adj};
  l.ipv4_interface_address =
      "10." + std::to_string(topology) + "." + std::to_string(to) + "." + std::to_string(from);
  return l;
}

IgpPrefix loopback_prefix(const std::string& node, i32 sid) {
  IgpPrefix p;
  p.igp_router_id = node;
  auto& ps = p.bgp_ls_attributes.emplace().prefix_sid.emplace();
  ps.prefix_sid = sid;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  ps.prefix_flags.mapping_server = false;
  p.bgp_ls_attributes->prefix_attribute_flags = PrefixAttributeFlags{true, {}, {}, {}};
  return p;
}

void build_topology(Topology& t, int topology) {
  for (int i = 0; i < kNodes; ++i) {
    const std::string id = system_id(topology, i);
    Node& n = t.isis_l2_nodes[id];
    n.igp_router_id = id;
    n.bgp_ls_attributes.emplace();
    n.bgp_ls_attributes->srgb_base = 16000;
    n.bgp_ls_attributes->srgb_range = 8000;
    n.bgp_ls_attributes->srlb_base = 15000;
    n.bgp_ls_attributes->srlb_range = 1000;
    const std::string rid = router_id(topology, i);
    t.isis_rid_sysid_mappings[rid] = id;
    t.isis_prefixes[rid] = {loopback_prefix(id, topology * 1000 + i)};
    for (int step : {1, 7, 50}) {
      const int to = (i + step) % kNodes;
      t.isis_links[id].push_back(adjacency(topology, i, to));
      t.isis_links[system_id(topology, to)].push_back(adjacency(topology, to, i));
    }
  }
}

// A router halfway along a shortest path between two routers of one topology, so that explicit
// paths through it never come back over a node.
std::string halfway(const TopologyDatabase& db, int topology, int from, int to) {
  EndpointDict e;
  e.endpoint = system_id(topology, to);
  e.af = "ipv4";
  e.link_type = "node";
  e.protocol = "isis";
  e.topology_id = topology;
  e.level = "l2";
  SpfResult r = shortest_path(HeadendStruct{system_id(topology, from), "isis", "l2"}, e, topology,
                              db, nullptr, {}, {}, nullptr, nullptr, nullptr);
  std::vector<std::string> path{e.endpoint};
  while (path.back() != system_id(topology, from)) {
    path.push_back(r.prev->at(path.back()).front().first);
  }
  // Not a multi-topology router, which would take the path into the other topology there.
  for (std::size_t i = path.size() / 2; i + 1 < path.size(); ++i) {
    const std::string rid = router_id(topology, std::stoi(path[i].substr(5, 4)));
    if (rid.rfind("9.9.", 0) != 0) return rid;
  }
  return router_id(topology, from);
}

struct Network {
  TopologyDatabase db;
  EpeTopology epe;
  MultiTopologyNodes mt_nodes;
  struct Path {
    std::string headend;
    std::string endpoint;
    CandidatePath cp;
  };
  std::vector<Path> paths;

  Network() {
    for (int t : {1, 2, 3}) build_topology(db[t], t);
    for (int j = 0; j < kMtRouters; ++j) mt_nodes[router_id(1, mt_index(j))] = {1, 2};
    for (int k = 0; k < kEgressRouters; ++k) {
      const std::string local = router_id(2, egress_index(k));
      BgpLsLink l;
      l.route_key = local + ">" + router_id(3, peer_index(k));
      l.bgp_router_id = local;
      l.remote_bgp_router_id = router_id(3, peer_index(k));
      l.ipv4_interface_address = "172.16." + std::to_string(k) + ".1";
      l.ipv4_neighbor_address = peer_address(k);
      PeerSid sid;
      sid.peer_type = "peer_node";
      sid.peer_flags.value = true;
      sid.peer_sid = 50000 + k;
      l.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::vector{sid}};
      epe.ls_links[local] = {l};
    }
    for (int p = 0; p < kPolicies; ++p) {
      int h = (p * 37) % kNodes;
      if (router_id(1, h).rfind("9.9.", 0) == 0) ++h;  // not a multi-topology router
      const std::string mt = router_id(1, mt_index(p % kMtRouters));
      auto loose = [](i32 index, std::string ip) {
        return ExplicitPathIndex{index, "loose", std::move(ip)};
      };
      Path path;
      path.headend = router_id(1, h);
      if (p % 4 != 3) {
        const int mt_node = mt_index(p % kMtRouters);
        int end = (p * 29 + 5) % kNodes;
        if (router_id(2, end).rfind("9.9.", 0) == 0) ++end;  // an endpoint of topology 2 only
        path.cp.explicit_path_indexes = {loose(1, halfway(db, 1, h, mt_node)), loose(2, mt),
                                         loose(3, halfway(db, 2, mt_node, end))};
        path.endpoint = router_id(2, end);
      } else {
        const int k = (p / 4) % kEgressRouters;
        path.cp.explicit_path_indexes = {loose(1, mt), loose(2, router_id(2, egress_index(k))),
                                         ExplicitPathIndex{3, "strict", peer_address(k)}};
        path.endpoint = router_id(3, (peer_index(k) + 50 + p) % kNodes);
      }
      path.cp.path_option = "explicit";
      path.cp.setup_priority = 7;
      path.cp.hold_priority = 7;
      paths.push_back(std::move(path));
    }
  }
};

const Network& network() {
  static const Network net;
  return net;
}

Policy explicit_policy(const std::string& headend, i32 topology_id, const std::string& endpoint,
                       std::vector<ExplicitPathIndex> hops) {
  Policy p;
  p.valid_config = true;
  p.headend = headend;
  p.topology_id = topology_id;
  p.endpoint = endpoint;
  p.color = 100;
  p.srte_distinguisher = 7;
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.install_protocol = "srte";
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_preference = 100;
  cp.path_option = "explicit";
  cp.explicit_path_indexes = std::move(hops);
  p.candidate_paths = std::vector{cp};
  return p;
}

std::string policy_name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "p%05d", i);
  return buf;
}

std::map<std::string, Policy> whole_policies(const Network& net) {
  std::map<std::string, Policy> out;
  for (std::size_t i = 0; i < net.paths.size(); ++i) {
    const Network::Path& p = net.paths[i];
    out[policy_name(static_cast<int>(i))] =
        explicit_policy(p.headend, 1, p.endpoint, *p.cp.explicit_path_indexes);
  }
  return out;
}

// The IGP pieces of every path, each as a policy of its own topology.
std::map<std::string, Policy> piece_policies(const Network& net) {
  std::map<i32, std::map<std::string, std::string>> router_ids;  // topology, system id
  for (const auto& [t, topo] : net.db) {
    for (const auto& [rid, sid] : topo.isis_rid_sysid_mappings) router_ids[t][sid] = rid;
  }
  NullLogSink log;
  std::map<std::string, Policy> out;
  for (const Network::Path& p : net.paths) {
    HeadendStruct headend{net.db.at(1).isis_rid_sysid_mappings.at(p.headend), "isis", "l2"};
    MultiTopologyPath r = discover_multi_topology_path(headend, 1, p.endpoint, net.db, net.epe,
                                                       net.mt_nodes, p.cp, log, false);
    for (const EpChunk& piece : r.chunks) {
      if (piece.protocol == "bgp") continue;
      const auto& rids = router_ids.at(piece.topology_id);
      const std::string name = policy_name(static_cast<int>(out.size()));
      out[name] = explicit_policy(rids.at(piece.headend_list.front()), piece.topology_id,
                                  rids.at(piece.endpoint_list.front().endpoint),
                                  piece.explicit_path_indexes);
    }
  }
  return out;
}

class FixedClock : public Clock {
 public:
  u64 wall_ms() override { return 0; }
  i64 utc_seconds() override { return 0; }
  std::string local_time_text() override { return "2026-01-01 00:00:00.000"; }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
};

// Calculates every policy in one run, as the engine does; answers the number that succeeded.
int calculate_all(const Network& net, std::map<std::string, Policy>& policies) {
  TopologyDatabase& db = const_cast<TopologyDatabase&>(net.db);
  EpeTopology& epe = const_cast<EpeTopology&>(net.epe);
  SampledPolicies sampled;
  SpfCacheTable spf_cache;
  DisjointGroupTable disjoint;
  MeshDisjointGroupTable mesh_disjoint;
  RunCaches caches;
  FixedClock clock;
  NullLogSink log;
  CalcContext ctx{db,       epe,           net.mt_nodes, sampled, spf_cache,
                  disjoint, mesh_disjoint, caches,       clock,   log};
  int ok = 0;
  for (const auto& [name, policy] : policies) {
    ok += calculate_policy(name, policies, ctx, false).success ? 1 : 0;
  }
  return ok;
}

void run_calculation(benchmark::State& state, std::map<std::string, Policy> policies) {
  const Network& net = network();
  TopologyIndexCache indexes;
  int ok = 0;
  for (auto _ : state) ok = calculate_all(net, policies);
  state.counters["policies"] = static_cast<double>(policies.size());
  state.counters["succeeded"] = ok;
  state.counters["per_policy"] = benchmark::Counter(
      kPolicies, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Calculation(benchmark::State& state) { run_calculation(state, whole_policies(network())); }
BENCHMARK(Calculation)->Unit(benchmark::kMillisecond);

void PiecesAlone(benchmark::State& state) { run_calculation(state, piece_policies(network())); }
BENCHMARK(PiecesAlone)->Unit(benchmark::kMillisecond);

void Discovery(benchmark::State& state) {
  const Network& net = network();
  TopologyIndexCache indexes;
  NullLogSink log;
  int ok = 0;
  for (auto _ : state) {
    RunCaches caches;
    ok = 0;
    for (const Network::Path& p : net.paths) {
      HeadendStruct headend{net.db.at(1).isis_rid_sysid_mappings.at(p.headend), "isis", "l2"};
      MultiTopologyPath r = discover_multi_topology_path(headend, 1, p.endpoint, net.db, net.epe,
                                                         net.mt_nodes, p.cp, log, false);
      ok += r.ok ? 1 : 0;
      benchmark::DoNotOptimize(r);
    }
  }
  if (ok != kPolicies) state.SkipWithError("a path was not discovered");
  state.counters["per_policy"] = benchmark::Counter(
      kPolicies, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Discovery)->Unit(benchmark::kMillisecond);

}  // namespace
