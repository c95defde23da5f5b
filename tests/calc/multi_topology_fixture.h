#pragma once

// A small network of three IS-IS topologies joined by multi-topology routers and one BGP egress
// peering, for the tests of explicit paths that leave their topology.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "topology/stores.h"

namespace qv::mt_test {

// Every node can carry prefix SIDs (SRGB 16000, 8000 labels).
inline Node node(std::optional<std::string> isis_area = std::nullopt) {
  Node n;
  n.bgp_ls_attributes.emplace();
  n.bgp_ls_attributes->srgb_base = 16000;
  n.bgp_ls_attributes->srgb_range = 8000;
  n.bgp_ls_attributes->isis_area_id = std::move(isis_area);
  return n;
}

// The link from `from` to `to`; its neighbour address is "10.<from>.<to>".
inline IgpLink adjacency(const std::string& from, const std::string& to,
                         const std::string& level = "L2") {
  IgpLink l;
  l.route_key = "[E][" + level + "]" + from + ">" + to;
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_neighbor_address = "10." + from + "." + to;
  l.bgp_ls_attributes.emplace();
  l.bgp_ls_attributes->igp_metric = 10;
  return l;
}

inline void connect(LinkTable& links, const std::string& a, const std::string& b) {
  links[a].push_back(adjacency(a, b));
  links[b].push_back(adjacency(b, a));
}

inline IgpPrefix prefix(const std::string& node_id, i32 sid, std::optional<i32> mt = {}) {
  IgpPrefix p;
  p.igp_router_id = node_id;
  p.multi_topology_id = mt;
  PrefixSid s;
  s.prefix_sid = sid;
  s.prefix_flags.node = true;
  s.prefix_flags.readvertisement = false;
  s.prefix_flags.mapping_server = false;
  p.bgp_ls_attributes.emplace();
  p.bgp_ls_attributes->prefix_sid = s;
  p.bgp_ls_attributes->prefix_attribute_flags = PrefixAttributeFlags{true, {}, {}, {}};
  return p;
}

// A level-2 IS-IS router with its loopback (also its router id) and node SID.
inline void router(Topology& t, const std::string& id, const std::string& loopback, i32 sid) {
  t.isis_l2_nodes[id] = node();
  t.isis_rid_sysid_mappings[loopback] = id;
  t.isis_prefixes[loopback] = {prefix(id, sid)};
}

inline BgpLsLink egress_link(const std::string& local_router, const std::string& peer_router,
                             const std::string& local_ip, const std::string& peer_ip, i32 label) {
  BgpLsLink l;
  l.route_key = local_router + ">" + peer_router;
  l.bgp_router_id = local_router;
  l.remote_bgp_router_id = peer_router;
  l.ipv4_interface_address = local_ip;
  l.ipv4_neighbor_address = peer_ip;
  PeerSid sid;
  sid.peer_type = "peer_node";
  sid.peer_flags.value = true;
  sid.peer_sid = label;
  l.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::vector{sid}};
  return l;
}

inline constexpr i32 kEpeLabel = 50001;

// Topology 1 (level 2 unless said): H1 (1.1.1.1), A1 (1.1.1.2), M1 (1.1.1.3) and N1 (1.1.1.5),
// both also in topology 2, E1 (1.1.1.4, egress router), U1 (no router id), P1 (1.1.1.8, level
// 1-2, area 49.1). Level 1, area 49.1: K1 (1.1.1.6) and J1 (1.1.1.7); area 49.2: Q1.
//   H1-A1, A1-M1, A1-N1, A1-E1, H1-U1, A1-K1, K1-J1, Q1-J1 (Q1 reaches J1 but lies in another
//   area), P1-K1. Anycast 1.1.1.100 on M1 and N1.
// Topology 2: M2 (1.1.1.3), N2 (1.1.1.5), B2 (2.2.2.2), D2 (2.2.2.9); M2-B2, N2-B2, B2-D2.
// Topology 3: F3 (3.3.3.1), G3 (3.3.3.9); F3-G3.
// Egress: E1 has a BGP-LS link 192.168.0.1 -> 192.168.0.2 to the peer 3.3.3.1 (label 50001).
struct Network {
  TopologyDatabase db;
  EpeTopology epe;
  MultiTopologyNodes mt_nodes;

  Network() {
    Topology& t1 = db[1];
    router(t1, "H1", "1.1.1.1", 1);
    router(t1, "A1", "1.1.1.2", 2);
    router(t1, "M1", "1.1.1.3", 3);
    router(t1, "E1", "1.1.1.4", 4);
    router(t1, "N1", "1.1.1.5", 5);
    t1.isis_l2_nodes["U1"] = node();
    t1.isis_l1_l2_nodes["P1"] = node("49.1");
    t1.isis_l1_nodes["P1"] = node("49.1");
    t1.isis_rid_sysid_mappings["1.1.1.8"] = "P1";
    for (const char* id : {"K1", "J1"}) t1.isis_l1_nodes[id] = node("49.1");
    t1.isis_l1_nodes["Q1"] = node("49.2");
    t1.isis_rid_sysid_mappings["1.1.1.6"] = "K1";
    t1.isis_rid_sysid_mappings["1.1.1.7"] = "J1";
    t1.isis_rid_sysid_mappings["1.1.1.9"] = "Q1";
    for (auto [a, b] : {std::pair{"H1", "A1"},
                        {"A1", "M1"},
                        {"A1", "N1"},
                        {"A1", "E1"},
                        {"H1", "U1"},
                        {"A1", "K1"},
                        {"K1", "J1"},
                        {"Q1", "J1"},
                        {"P1", "K1"}}) {
      connect(t1.isis_links, a, b);
    }
    t1.isis_prefixes["1.1.1.6"] = {prefix("K1", 6)};
    t1.isis_prefixes["1.1.1.7"] = {prefix("J1", 7)};
    t1.isis_prefixes["1.1.1.100"] = {prefix("M1", 100), prefix("N1", 100)};

    Topology& t2 = db[2];
    router(t2, "M2", "1.1.1.3", 23);
    router(t2, "N2", "1.1.1.5", 25);
    router(t2, "B2", "2.2.2.2", 22);
    router(t2, "D2", "2.2.2.9", 29);
    for (auto [a, b] : {std::pair{"M2", "B2"}, {"N2", "B2"}, {"B2", "D2"}}) {
      connect(t2.isis_links, a, b);
    }

    Topology& t3 = db[3];
    router(t3, "F3", "3.3.3.1", 31);
    router(t3, "G3", "3.3.3.9", 39);
    connect(t3.isis_links, "F3", "G3");

    mt_nodes["1.1.1.3"] = {1, 2};
    mt_nodes["1.1.1.5"] = {1, 2};
    epe.ls_links["1.1.1.4"] = {
        egress_link("1.1.1.4", "3.3.3.1", "192.168.0.1", "192.168.0.2", kEpeLabel)};
  }
};

inline ExplicitPathIndex hop(i32 index, const std::string& type, const std::string& ip) {
  return ExplicitPathIndex{index, type, ip};
}

inline CandidatePath explicit_path(std::vector<ExplicitPathIndex> hops) {
  CandidatePath cp;
  cp.setup_priority = 7;
  cp.path_option = "explicit";
  cp.explicit_path_indexes = std::move(hops);
  return cp;
}

// Captures every line a calculation logs.
struct CapturingSink : LogSink {
  struct Line {
    std::string category;
    std::string level;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> lines;
  void log(std::string_view category, std::string_view level, std::string_view text) override {
    lines.push_back({std::string(category), std::string(level), std::string(text)});
  }
};

}  // namespace qv::mt_test
