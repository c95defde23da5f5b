#pragma once

// Small drawn topologies for the shortest-path and next-hop tests.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv::spf_test {

inline constexpr i32 kTopo = 1;

// A link from `from` to `to` with an IGP metric (none when absent); its route key names both ends
// and `tag` tells parallel links apart.
inline IgpLink link(const std::string& from, const std::string& to, std::optional<i32> igp = 1,
                    const std::string& tag = "") {
  IgpLink l;
  l.route_key = "[E][L2]" + from + ">" + to + tag;
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_neighbor_address = "10.0." + to + tag;
  l.bgp_ls_attributes.emplace();
  l.bgp_ls_attributes->igp_metric = igp;
  return l;
}

inline void add_nodes(NodeTable& table, std::initializer_list<std::string> ids) {
  for (const std::string& id : ids) table[id];
}

inline EndpointDict endpoint(const std::string& node, const std::string& protocol,
                             std::optional<std::string> level,
                             std::optional<i32> mt_id = std::nullopt) {
  EndpointDict e;
  e.endpoint = node;
  e.af = "ipv4";
  e.link_type = "node";
  e.protocol = protocol;
  e.topology_id = kTopo;
  e.level = std::move(level);
  e.mt_id = mt_id;
  return e;
}

// The predecessor ids of a node in list order.
inline std::vector<std::string> preds(const PrevMap& prev, const std::string& node) {
  std::vector<std::string> out;
  auto it = prev.find(node);
  if (it == prev.end()) return out;
  for (const auto& [p, l] : it->second) out.push_back(p);
  return out;
}

// S, A, B, D in level 2 with S>A, S>B, A>D, B>D of metric 1; S's links in the given order.
inline TopologyDatabase square(bool a_first = true) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "A", "B", "D"});
  if (a_first) {
    t.isis_links["S"] = {link("S", "A"), link("S", "B")};
  } else {
    t.isis_links["S"] = {link("S", "B"), link("S", "A")};
  }
  t.isis_links["A"] = {link("A", "D")};
  t.isis_links["B"] = {link("B", "D")};
  return db;
}

}  // namespace qv::spf_test
