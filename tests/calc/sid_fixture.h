#pragma once

// Drawn SR topologies for the resolution tests: nodes with SRGBs, links with metrics and
// adjacency SIDs, node and anycast prefix SIDs, and a log sink that keeps its lines.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv::sid_test {

inline constexpr i32 kTopo = 1;

class Net {
 public:
  explicit Net(std::string protocol = "isis") : protocol_(std::move(protocol)) {}

  const std::string& protocol() const { return protocol_; }
  bool isis() const { return protocol_ == "isis"; }
  Topology& topology() { return db[kTopo]; }

  // A router with an SRGB (either half absent when not given).
  Net& node(const std::string& id, std::optional<i32> base = 16000,
            std::optional<i32> range = 8000) {
    Node& n = nodes()[id];
    n.igp_router_id = id;
    n.bgp_ls_attributes.emplace();
    n.bgp_ls_attributes->srgb_base = base;
    n.bgp_ls_attributes->srgb_range = range;
    return *this;
  }
  Net& pseudonode(const std::string& id) {
    Node& n = nodes()[id];
    n.igp_router_id = id;
    n.pseudonode = true;
    return *this;
  }

  // A link from `from` to `to` with a local adjacency SID (none when absent).
  IgpLink& link(const std::string& from, const std::string& to, i32 metric,
                std::optional<i32> adj = std::nullopt, const std::string& tag = "") {
    IgpLink l;
    l.route_key = "[" + from + ">" + to + tag + "]";
    l.igp_router_id = from;
    l.remote_igp_router_id = to;
    l.ipv4_interface_address = "10." + from + "." + to + tag;
    l.ipv4_neighbor_address = "10." + to + "." + from + tag;
    l.bgp_ls_attributes.emplace();
    l.bgp_ls_attributes->igp_metric = metric;
    l.bgp_ls_attributes->te_default_metric = metric;
    if (adj) add_adj(l, *adj, false);
    auto& list = links()[from];
    list.push_back(std::move(l));
    return list.back();
  }
  // Both directions, the same metric; adjacency SIDs `adj` and `adj` + 1.
  Net& both(const std::string& a, const std::string& b, i32 metric,
            std::optional<i32> adj = std::nullopt, const std::string& tag = "") {
    link(a, b, metric, adj, tag);
    link(b, a, metric, adj ? std::optional<i32>(*adj + 1) : std::nullopt, tag);
    return *this;
  }

  IgpLink& find_link(const std::string& from, const std::string& route_key) {
    for (IgpLink& l : links()[from]) {
      if (l.route_key == route_key) return l;
    }
    return links()[from].front();
  }

  static void add_adj(IgpLink& l, i32 sid, bool global) {
    AdjSid s;
    s.adj_flags.af = false;
    s.adj_flags.value = !global;
    s.adj_flags.local = !global;
    s.adj_sid = sid;
    auto& list = l.bgp_ls_attributes->adj_sids;
    if (!list) list.emplace();
    list->push_back(s);
  }

  // A node SID (N set) of prefix `prefix` advertised by `node`.
  Net& prefix_sid(const std::string& node, i32 sid, std::string prefix = "") {
    if (prefix.empty()) prefix = "1.1.1." + node + "/32";
    prefixes()[prefix].push_back(advert(node, sid, true));
    return *this;
  }
  // The same prefix and SID advertised by every node of `nodes` (N clear).
  Net& anycast_sid(const std::vector<std::string>& nodes, i32 sid, const std::string& prefix) {
    for (const std::string& n : nodes) prefixes()[prefix].push_back(advert(n, sid, false));
    return *this;
  }

  HeadendStruct headend(const std::string& id) const { return {id, protocol_, level()}; }
  EndpointDict endpoint(const std::string& id) const {
    EndpointDict e;
    e.endpoint = id;
    e.af = "ipv4";
    e.link_type = "node";
    e.protocol = protocol_;
    e.topology_id = kTopo;
    e.level = level();
    return e;
  }

  TopologyDatabase db;

 private:
  std::string level() const { return isis() ? "l2" : "area_0"; }
  NodeTable& nodes() { return isis() ? topology().isis_l2_nodes : topology().ospf_area_0_nodes; }
  LinkTable& links() { return isis() ? topology().isis_links : topology().ospf_links; }
  PrefixTable& prefixes() { return isis() ? topology().isis_prefixes : topology().ospf_prefixes; }
  static IgpPrefix advert(const std::string& node, i32 sid, bool node_flag) {
    IgpPrefix p;
    p.igp_router_id = node;
    p.bgp_ls_attributes.emplace();
    auto& ps = p.bgp_ls_attributes->prefix_sid.emplace();
    ps.prefix_sid = sid;
    ps.prefix_flags.node = node_flag;
    ps.prefix_flags.readvertisement = false;
    ps.prefix_flags.mapping_server = false;
    p.bgp_ls_attributes->prefix_attribute_flags = PrefixAttributeFlags{};
    p.bgp_ls_attributes->prefix_attribute_flags->node = node_flag;
    return p;
  }

  std::string protocol_;
};

// A candidate path of the dynamic option on TE metrics (so that the drawn TE metrics can steer it
// away from the IGP's shortest paths).
inline CandidatePath dynamic_te() {
  CandidatePath cp;
  cp.path_option = "dynamic";
  cp.setup_priority = 0;
  cp.metric = "te";
  return cp;
}

class LinesSink : public LogSink {
 public:
  void log(std::string_view category, std::string_view level, std::string_view text) override {
    if (category == "policy" && level == "info") lines.emplace_back(text);
  }
  std::vector<std::string> lines;
};

inline PrefixSidSubObject prefix(i32 label, const std::string& node) {
  return {"ipv4", label, "1.1.1." + node + "/32"};
}

}  // namespace qv::sid_test

namespace qv {

inline void PrintTo(const SidSubObject& s, std::ostream* os) {
  if (auto p = s.as_prefix()) {
    *os << "P(" << p->af << "," << p->sid_value << "," << p->prefix << ")";
  } else if (auto a = s.as_adj()) {
    *os << "A(" << a->af << "," << a->sid_value << "," << a->local_ip << "," << a->remote_ip << ")";
  }
}

inline void PrintTo(const SlStructureElement& e, std::ostream* os) {
  *os << "(" << e.next_node << "," << e.next_sid << "," << e.sid_type << ","
      << e.link_route_key.value_or("-") << (e.lan_segment ? ",lan" : "");
  if (e.suggested_anycast_sid) *os << ",any=" << e.suggested_anycast_sid->sid_value;
  *os << ")";
}

}  // namespace qv
