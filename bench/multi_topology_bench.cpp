// Explicit paths that leave their topology. IS-IS topologies 1 and 2 of 700 level-2 routers each
// (a ring with chords to the seventh neighbour), joined by 8 multi-topology routers; 20 egress
// routers of topology 2 with BGP-LS links to peers in topology 3 (700 routers). 2,000 policies
// from topology 1 with explicit paths of three loose or strict hops: three quarters end in
// topology 2 (hops: a router of topology 1, a multi-topology router, a router of topology 2), a
// quarter in topology 3 (hops: a multi-topology router, an egress router, the egress peer).
//
// Discovery: the discovery walk of all 2,000 paths in one run (counter per_policy).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calc/multi_topology_discovery.h"
#include "path/run_caches.h"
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
  attrs.igp_metric = 1 + (from * 7 + to) % 10;
  attrs.te_default_metric = 10;
  attrs.unreserved_bandwidth = std::vector<i64>(8, 1000000000);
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
    const std::string rid = router_id(topology, i);
    t.isis_rid_sysid_mappings[rid] = id;
    t.isis_prefixes[rid] = {loopback_prefix(id, topology * 1000 + i)};
    for (int step : {1, 7}) {
      const int to = (i + step) % kNodes;
      t.isis_links[id].push_back(adjacency(topology, i, to));
      t.isis_links[system_id(topology, to)].push_back(adjacency(topology, to, i));
    }
  }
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
      const int h = (p * 37) % kNodes;
      const std::string mt = router_id(1, mt_index(p % kMtRouters));
      auto loose = [](i32 index, std::string ip) {
        return ExplicitPathIndex{index, "loose", std::move(ip)};
      };
      Path path;
      path.headend = router_id(1, h);
      if (p % 4 != 3) {
        path.cp.explicit_path_indexes = {loose(1, router_id(1, (h + 100) % kNodes)), loose(2, mt),
                                         loose(3, router_id(2, (p * 13) % kNodes))};
        path.endpoint = router_id(2, (p * 29 + 5) % kNodes);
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
