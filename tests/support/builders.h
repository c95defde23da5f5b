#pragma once

// Builders of topology and policy records for tests: each sets what a drawing shows and leaves
// every other field at its default, so a test states only what matters to it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/bgp_links.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"
#include "topology/igp_prefix.h"
#include "topology/node.h"
#include "topology/stores.h"

namespace qv::test {

// A router with an SRGB when given.
inline Node node(std::optional<i32> srgb_base = {}, std::optional<i32> srgb_range = {}) {
  Node n;
  if (srgb_base || srgb_range) {
    n.bgp_ls_attributes = NodeBgpLsAttributes{};
    n.bgp_ls_attributes->srgb_base = srgb_base;
    n.bgp_ls_attributes->srgb_range = srgb_range;
  }
  return n;
}

// A link from `from` to `to` with an IGP metric; `neighbor` is the far end's address on it.
inline IgpLink link(const std::string& from, const std::string& to, i32 metric,
                    std::optional<std::string> neighbor = {}) {
  IgpLink l;
  l.route_key = from + "-" + to;
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_neighbor_address = std::move(neighbor);
  l.bgp_ls_attributes = IgpLinkBgpLsAttributes{};
  l.bgp_ls_attributes->igp_metric = metric;
  return l;
}

// The link's adjacency SID (one, not a backup).
inline IgpLink& with_adj_sid(IgpLink& l, i32 sid) {
  AdjSid adj;
  adj.adj_sid = sid;
  l.bgp_ls_attributes->adj_sids = std::vector<AdjSid>{adj};
  return l;
}

// The same unreserved bandwidth at all eight priorities.
inline IgpLink& with_bandwidth(IgpLink& l, i64 unreserved) {
  l.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, unreserved);
  return l;
}

// Links both ways, without addresses.
inline void connect(LinkTable& links, const std::string& a, const std::string& b, i32 metric) {
  links[a].push_back(link(a, b, metric));
  links[b].push_back(link(b, a, metric));
}

// Links both ways: a-b carries "<subnet>.2" (b's address), b-a carries "<subnet>.1".
inline void connect(LinkTable& links, const std::string& a, const std::string& b, i32 metric,
                    const std::string& subnet) {
  links[a].push_back(link(a, b, metric, subnet + ".2"));
  links[b].push_back(link(b, a, metric, subnet + ".1"));
}

// A prefix originated by `router`, with a node prefix SID index when given.
inline IgpPrefix prefix(const std::string& router, std::optional<i32> sid,
                        std::optional<i32> mt_id = {}) {
  IgpPrefix p;
  p.igp_router_id = router;
  p.multi_topology_id = mt_id;
  if (sid) {
    PrefixSid s;
    s.prefix_sid = *sid;
    s.prefix_flags.node = true;
    s.prefix_flags.readvertisement = false;
    s.prefix_flags.mapping_server = false;
    p.bgp_ls_attributes = IgpPrefixBgpLsAttributes{};
    p.bgp_ls_attributes->prefix_sid = s;
    p.bgp_ls_attributes->prefix_attribute_flags = PrefixAttributeFlags{true, {}, {}, {}};
  }
  return p;
}

// A configured egress peer with the same unreserved bandwidth at every priority.
inline ConfiguredEgressPeer egress_peer(const std::string& remote_ip,
                                        std::optional<i64> unreserved = {},
                                        std::optional<i32> group = {}) {
  ConfiguredEgressPeer p;
  p.remote_ip = remote_ip;
  if (unreserved) p.unreserved_bandwidth = std::vector<i64>(8, *unreserved);
  p.bandwidth_group = group;
  return p;
}

// A BGP-LS egress link of `router` towards `peer_address` with a peer-node SID.
inline BgpLsLink bgp_ls_link(const std::string& router, const std::string& peer_address,
                             std::optional<i32> peer_node_sid,
                             const std::string& remote_router = "peer") {
  BgpLsLink l;
  l.route_key = router + "-" + peer_address;
  l.bgp_router_id = router;
  l.remote_bgp_router_id = remote_router;
  const bool v6 = peer_address.find(':') != std::string::npos;
  (v6 ? l.ipv6_neighbor_address : l.ipv4_neighbor_address) = peer_address;
  if (peer_node_sid) {
    PeerSid sid;
    sid.peer_type = "peer_node";
    sid.peer_flags.value = true;
    sid.peer_sid = *peer_node_sid;
    l.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::vector<PeerSid>{sid}};
  }
  return l;
}

// A BGP labeled-unicast route of `router` for `prefix_text`.
inline BgpLuLink bgp_lu_link(const std::string& router, const std::string& prefix_text,
                             std::vector<i32> labels) {
  BgpLuLink l;
  l.address_family = prefix_text.find(':') != std::string::npos ? "ipv6" : "ipv4";
  l.prefix = prefix_text;
  l.bgp_router_id = router;
  l.label_stack = std::move(labels);
  return l;
}

// An endpoint candidate that is an IGP node.
inline EndpointDict node_endpoint(const std::string& id, const std::string& protocol,
                                  const std::string& level, i32 topology_id,
                                  const std::string& af = "ipv4") {
  EndpointDict e;
  e.endpoint = id;
  e.af = af;
  e.link_type = "node";
  e.protocol = protocol;
  e.level = level;
  e.topology_id = topology_id;
  return e;
}

// Candidate paths: a dynamic one, and an explicit one with typed hops.
inline CandidatePath dynamic_path(const std::string& metric = "igp") {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_option = "dynamic";
  cp.metric = metric;
  cp.setup_priority = 7;
  cp.hold_priority = 7;
  return cp;
}

inline ExplicitPathIndex hop(std::optional<std::string> type, std::optional<std::string> address,
                             i32 index = 1) {
  return ExplicitPathIndex{index, std::move(type), std::move(address)};
}

inline CandidatePath explicit_path(std::vector<ExplicitPathIndex> hops) {
  CandidatePath cp = dynamic_path();
  cp.path_option = "explicit";
  cp.explicit_path_indexes = std::move(hops);
  return cp;
}

}  // namespace qv::test
