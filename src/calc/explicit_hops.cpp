/*
 * Resolves single hops of an explicit path into the topology, protocol and level where they start
 * and end. A loose hop asks each current node for its endpoint candidates and accepts them only
 * when every node gets the same list. When the current topology has none, it tries the other
 * topologies all current routers share. A strict hop looks for one direct link whose far end has
 * the address. It searches first among the IGP links of the current topology (or of a BGP router's
 * home topology), then in the router's other topologies, and last among its BGP-LS and BGP-LU
 * egress links. Diagnostics for rejected loose hops are written straight to stdout.
 */
#include "calc/explicit_hops.h"

#include <cstdio>
#include <utility>

#include "path/constraints.h"
#include "path/endpoints.h"
#include "path/link_lookups.h"
#include "path/node_lookups.h"

namespace qv {

namespace {

std::string family_of(const std::string& ip) {
  // Any colon means IPv6; the text is not parsed, so malformed text still gets a family.
  return ip.find(':') != std::string::npos ? "ipv6" : "ipv4";
}

void print_line(const std::string& text) {
  // Written and flushed at once so each diagnostic appears immediately; callers supply the
  // newline.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// An unset rsvp_te flag counts as false.
bool is_rsvp_te(const CandidatePath& cp) { return cp.rsvp_te.value_or(false); }

std::vector<EndpointDict> candidates_from(const std::string& node, const std::string& protocol,
                                          const std::string& level, i32 topology_id,
                                          const std::string& ip, const TopologyDatabase& topologies,
                                          const EpeTopology& epe_topology,
                                          const CandidatePath& cp) {
  return get_endpoint_list_by_ip(HeadendStruct{node, protocol, level}, topology_id, ip, topologies,
                                 epe_topology, cp);
}

// Levels and MT-IDs must agree over the candidates; a candidate before the first one that carries
// a value sets nothing.
enum class Agreement { kAgree, kLevels, kMtIds };

Agreement check_levels_and_mt_ids(const std::vector<EndpointDict>& list) {
  std::optional<std::string> level;
  std::optional<i32> mt_id;
  for (const EndpointDict& c : list) {
    // The first candidate whose level has a value fixes the expected level. For example, levels
    // [absent, "2", absent] are accepted at the first two candidates and give kLevels at the
    // third.
    if (!level) level = c.level;
    if (!mt_id) mt_id = c.mt_id;
    // Levels are checked before MT-IDs, so a list that differs in both reports levels.
    if (c.level != level) return Agreement::kLevels;
    if (c.mt_id != mt_id) return Agreement::kMtIds;
  }
  return Agreement::kAgree;
}

LooseEpResult loose_result(std::string from_level, std::vector<std::string> from_nodes,
                           std::string protocol, std::vector<EndpointDict> list, i32 from_topology,
                           i32 to_topology) {
  LooseEpResult r;
  for (const EndpointDict& c : list) {
    bool seen = false;
    // Keeps the first occurrence of each endpoint in candidate order and drops repeats by a linear
    // scan.
    for (const std::string& n : r.to_node_list) seen = seen || n == c.endpoint;
    if (!seen) r.to_node_list.push_back(c.endpoint);
  }
  // The list must not be empty. Level and MT-ID come from the first candidate only; callers build
  // a result only after check_levels_and_mt_ids agreed. A missing level becomes "Unknown".
  r.to_level = list.front().level.value_or("Unknown");
  r.mt_id = list.front().mt_id;
  r.from_level = std::move(from_level);
  r.from_node_list = std::move(from_nodes);
  r.protocol = std::move(protocol);
  r.endpoint_list = std::move(list);
  // from_topology is where the hop was asked and to_topology where its candidates were found; they
  // differ only for loose_in_other_topology.
  r.from_topology_id = from_topology;
  r.to_topology_id = to_topology;
  return r;
}

// The router id of an IGP node: an IS-IS system id goes through the topology's mappings.
std::optional<std::string> router_id_of(const std::string& node, const std::string& protocol,
                                        i32 topology_id, const TopologyDatabase& topologies) {
  // Other protocols use the node name itself as the router id.
  if (protocol != "isis") return node;
  return get_bgp_router_id_by_system_id(node, topology_id, topologies);
}

std::optional<LooseEpResult> loose_in_other_topology(
    const std::vector<std::string>& current_nodes, const std::string& protocol, i32 topology_id,
    const std::string& ip, const TopologyDatabase& topologies, const EpeTopology& epe,
    const MultiTopologyNodes& mt_nodes, const CandidatePath& cp) {
  std::vector<std::string> router_ids;
  for (const std::string& node : current_nodes) {
    auto rid = router_id_of(node, protocol, topology_id, topologies);
    // One unresolvable node ends the whole search, with a line naming it.
    if (!rid) {
      print_line(fill("Unable to resolve ISIS system ID {} to router ID in loose EP index {}\n",
                      {node, ip}));
      return std::nullopt;
    }
    router_ids.push_back(std::move(*rid));
  }
  std::vector<const std::vector<i32>*> entries;
  for (const std::string& rid : router_ids) {
    auto it = mt_nodes.find(rid);
    // Every current router must appear in the multi-topology table; one missing router ends the
    // search.
    if (it == mt_nodes.end()) return std::nullopt;
    entries.push_back(&it->second);
  }
  // Topologies are tried from the first router's entry in stored order, and each must also be
  // listed for every other router. For example, entries [0,2,3] and [3,2] with current topology 0
  // try 2, then 3, and the first that yields an agreeing list wins.
  for (i32 t : *entries.front()) {
    if (t == topology_id) continue;
    bool everywhere = true;
    for (const auto* entry : entries) {
      bool listed = false;
      for (i32 u : *entry) listed = listed || u == t;
      everywhere = everywhere && listed;
    }
    if (!everywhere) continue;
    // The first router's node in t is the headend whose answer every other node must match.
    auto h0 = get_node_by_router_id(router_ids.front(), t, topologies);
    if (!h0) continue;
    std::vector<std::string> from_nodes;
    bool same_domain = true;
    for (const std::string& rid : router_ids) {
      auto n = get_node_by_router_id(rid, t, topologies);
      // All routers must map to nodes of one protocol and level in t, else t is skipped.
      if (!n || n->protocol != h0->protocol || n->level != h0->level) {
        same_domain = false;
        break;
      }
      bool seen = false;
      for (const std::string& f : from_nodes) seen = seen || f == n->node_id;
      if (!seen) from_nodes.push_back(n->node_id);
    }
    if (!same_domain) continue;
    auto list = get_endpoint_list_by_ip(*h0, t, ip, topologies, epe, cp);
    if (list.empty()) continue;
    // A first candidate that is not a node ends the search over all remaining topologies, not just
    // this one.
    if (list.front().link_type != "node") return std::nullopt;
    // Disagreeing levels or MT-IDs only skip this topology, whereas in process_loose_ep_index they
    // end the search.
    if (check_levels_and_mt_ids(list) != Agreement::kAgree) continue;
    bool equal_lists = true;
    for (const std::string& node : from_nodes) {
      if (node == h0->node_id) continue;  // the list above is this node's own answer
      // Each other node must get an identical list, order included.
      if (candidates_from(node, h0->protocol, h0->level, t, ip, topologies, epe, cp) != list) {
        equal_lists = false;
        break;
      }
    }
    if (!equal_lists) continue;
    // RSVP-TE needs a single candidate; several candidates end the search instead of trying
    // another topology.
    if (is_rsvp_te(cp) && list.size() > 1) return std::nullopt;
    return loose_result(h0->level, std::move(from_nodes), h0->protocol, std::move(list),
                        topology_id, t);
  }
  return std::nullopt;
}

// ---- strict hops ----

// The search of one strict hop: the query and the result being built.
struct StrictSearch {
  // These members are references to the caller's arguments, so the struct must not outlive
  // process_strict_ep_index.
  const std::string& ip;
  // Family derived from ip by family_of; it selects which neighbour address of each link is
  // compared.
  const std::string& af;
  const TopologyDatabase& topologies;
  const CandidatePath& cp;
};

// kNext tries the next link, kFound means out is filled, and kAbort stops the whole strict search.
enum class LinkVerdict { kNext, kFound, kAbort };

bool carries_metric(const CandidatePath& cp, const IgpLink& link) {
  // An unset metric counts as the IGP metric, as does any value other than "hop-count" and "te".
  const std::string metric = cp.metric.value_or("");
  // Hop count needs no attribute, so it accepts links without BGP-LS attributes.
  if (metric == "hop-count") return true;
  if (!link.bgp_ls_attributes) return false;
  if (metric == "te") return link.bgp_ls_attributes->te_default_metric.has_value();
  return link.bgp_ls_attributes->igp_metric.has_value();
}

// A level-1 adjacency between two level-1-2 routers, named so at bytes 4 and 5 of its route key.
// The bytes count only when they are whole characters of the key.
bool level_1_route_key(const std::string& key) {
  if (key.size() < 6 || key[4] != 'L' || key[5] != '1') return false;
  // For example, "abcdL1" and "abcdL1-x" match and "abcdL2" does not; a byte 6 whose top bits are
  // 10 (a UTF-8 continuation byte) rejects the key.
  return key.size() == 6 || (static_cast<unsigned char>(key[6]) & 0xC0) != 0x80;
}

bool is_level_1_between_l1_l2(const Topology& topo, const std::string& node, const IgpLink& link) {
  // All three must hold: both ends are level-1-2 IS-IS routers and the key is marked level 1.
  return topo.isis_l1_l2_nodes.count(node) != 0 &&
         topo.isis_l1_l2_nodes.count(link.remote_igp_router_id) != 0 &&
         level_1_route_key(link.route_key);
}

// Puts one link of `node` to the hop's tests in topology `topology_id` under protocol `p`. On
// kFound, `link`, `to_node` and `to_level` of `out` are set.
LinkVerdict test_igp_link(const StrictSearch& s, const std::string& node, const IgpLink& link,
                          const std::string& p, i32 topology_id, const Topology& topo,
                          bool abort_on_levelless, StrictEpResult& out) {
  // Each failing filter moves on to the next link; only a level-less far end can abort.
  if (!carries_metric(s.cp, link)) return LinkVerdict::kNext;
  // Only IS-IS skips level-1 adjacencies between two level-1-2 routers.
  if (p == "isis" && is_level_1_between_l1_l2(topo, node, link)) return LinkVerdict::kNext;
  if (!apply_link_constraints(s.cp, link)) return LinkVerdict::kNext;
  // A link with no neighbour address of the hop's family cannot match.
  auto neighbor = get_neighbor_address(link, s.af);
  if (!neighbor) return LinkVerdict::kNext;
  if (*neighbor == s.ip) {
    auto level =
        get_node_level_by_router_id(link.remote_igp_router_id, p, topology_id, s.topologies);
    // A matching far end without a level aborts only when the caller asked for it (IS-IS in the
    // current topology); otherwise the next link is tried.
    if (!level) return abort_on_levelless ? LinkVerdict::kAbort : LinkVerdict::kNext;
    out.link = link;
    out.to_node = link.remote_igp_router_id;
    out.to_level = std::move(*level);
    return LinkVerdict::kFound;
  }
  // Only OSPF links with a designated-router address go on to the LAN lookup.
  if (p == "isis" || !link.remote_ospf_dr_address) return LinkVerdict::kNext;
  // A link into a LAN: the hop may name any router on it, reached through the pseudonode.
  auto lan = topo.ospf_links.find(link.remote_igp_router_id + "d" + *link.remote_ospf_dr_address);
  if (lan == topo.ospf_links.end()) return LinkVerdict::kNext;
  for (const IgpLink& out_link : lan->second) {
    if (out_link.ipv4_neighbor_address != s.ip) continue;
    auto level =
        get_node_level_by_router_id(out_link.remote_igp_router_id, p, topology_id, s.topologies);
    // Unlike a direct link, a LAN member without a level never aborts; the next member is tried.
    if (!level) continue;
    out.link = out_link;
    out.to_node = out_link.remote_igp_router_id;
    out.to_level = std::move(*level);
    return LinkVerdict::kFound;
  }
  return LinkVerdict::kNext;
}

const std::vector<IgpLink>* links_of(const Topology& topo, const std::string& protocol,
                                     const std::string& node) {
  // Any protocol other than "isis" reads the OSPF table.
  const LinkTable& table = protocol == "isis" ? topo.isis_links : topo.ospf_links;
  auto it = table.find(node);
  return it == table.end() ? nullptr : &it->second;
}

// Tests the node's links in list order. kFound and kAbort end the search.
LinkVerdict search_links(const StrictSearch& s, const std::string& node,
                         const std::string& protocol, i32 topology_id, bool abort_on_levelless,
                         StrictEpResult& out) {
  auto topo = s.topologies.find(topology_id);
  // An unknown topology or a node without links is simply no match, never an abort.
  if (topo == s.topologies.end()) return LinkVerdict::kNext;
  const std::vector<IgpLink>* links = links_of(topo->second, protocol, node);
  if (links == nullptr) return LinkVerdict::kNext;
  for (const IgpLink& link : *links) {
    LinkVerdict v =
        test_igp_link(s, node, link, protocol, topology_id, topo->second, abort_on_levelless, out);
    if (v != LinkVerdict::kNext) return v;
  }
  return LinkVerdict::kNext;
}

// A configured peer towards `address` of the egress router, if any, must admit the path.
bool hop_peer_admits(const EpeTopology& epe, const std::string& router_id,
                     const std::string& address, const CandidatePath& cp) {
  auto it = epe.configured_egress_nodes.find(router_id);
  // A router with no configured peers admits every path.
  if (it == epe.configured_egress_nodes.end()) return true;
  for (const ConfiguredEgressPeer& peer : it->second) {
    // Only the first configured peer with that address decides; when no peer matches, the path is
    // admitted.
    if (peer.remote_ip == address) return apply_epe_constraints(peer, cp);
  }
  return true;
}

std::optional<i32> peer_node_sid(const BgpLsLink& link) {
  if (!link.bgp_ls_attributes || !link.bgp_ls_attributes->peer_sids) return std::nullopt;
  for (const PeerSid& sid : *link.bgp_ls_attributes->peer_sids) {
    // The first peer-node SID whose peer_flags.value is set; other peer types and unflagged SIDs
    // are ignored.
    if (sid.peer_type == "peer_node" && sid.peer_flags.value) return sid.peer_sid;
  }
  return std::nullopt;
}

bool search_egress(const StrictSearch& s, const EpeTopology& epe, const std::string& router_id,
                   StrictEpResult& out) {
  // BGP-LS links are searched before BGP-LU routes, each in stored order, and the first match
  // wins.
  if (auto it = epe.ls_links.find(router_id); it != epe.ls_links.end()) {
    for (const BgpLsLink& link : it->second) {
      const std::string* neighbor = link.get_neighbor_ip(s.af);
      if (neighbor == nullptr || *neighbor != s.ip) continue;
      auto label = peer_node_sid(link);
      // A link with the address but no usable label, or rejected by the peer's constraints, is
      // passed over rather than ending the search.
      if (!label || !hop_peer_admits(epe, router_id, s.ip, s.cp)) continue;
      out.link = link;
      out.to_node = link.remote_bgp_router_id;
      out.epe_label = label;
      return true;
    }
  }
  if (auto it = epe.lu_links.find(router_id); it != epe.lu_links.end()) {
    for (const BgpLuLink& route : it->second) {
      // A route qualifies only when its prefix text equals the address exactly and it carries
      // exactly one label.
      if (route.prefix != s.ip || route.label_stack.size() != 1) continue;
      if (!hop_peer_admits(epe, router_id, s.ip, s.cp)) continue;
      out.link = route;
      out.to_node = route.bgp_router_id;
      out.epe_label = route.label_stack.front();
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<LooseEpResult> process_loose_ep_index(const std::vector<std::string>& current_nodes,
                                                    const std::string& protocol, i32 topology_id,
                                                    const std::string& level, const std::string& ip,
                                                    const TopologyDatabase& topologies,
                                                    const EpeTopology& epe_topology,
                                                    const MultiTopologyNodes& multi_topology_nodes,
                                                    const CandidatePath& candidate_path) {
  if (current_nodes.empty()) return std::nullopt;
  // RSVP-TE accepts a single current node only.
  if (is_rsvp_te(candidate_path) && current_nodes.size() >= 2) return std::nullopt;
  // The first node's list is the reference every other node must reproduce.
  auto list = candidates_from(current_nodes.front(), protocol, level, topology_id, ip, topologies,
                              epe_topology, candidate_path);
  // Other topologies are tried only when the current one has no candidates at all.
  if (list.empty()) {
    return loose_in_other_topology(current_nodes, protocol, topology_id, ip, topologies,
                                   epe_topology, multi_topology_nodes, candidate_path);
  }
  // A first candidate that is not a node makes the hop unusable as a loose hop.
  if (list.front().link_type != "node") return std::nullopt;
  switch (check_levels_and_mt_ids(list)) {
    case Agreement::kLevels:
      print_line(fill("Mismatch of levels in loose EP index {}\n", {ip}));
      return std::nullopt;
    case Agreement::kMtIds:
      print_line(fill("Mismatch of MT-ID in loose EP index {}\n", {ip}));
      return std::nullopt;
    case Agreement::kAgree:
      break;
  }
  // Starts at 1 because node 0 produced the reference list.
  for (std::size_t i = 1; i < current_nodes.size(); ++i) {
    if (candidates_from(current_nodes[i], protocol, level, topology_id, ip, topologies,
                        epe_topology, candidate_path) != list) {
      print_line(
          fill("Mismatch of endpoint_list for different headends in loose EP index {}\n", {ip}));
      return std::nullopt;
    }
  }
  // RSVP-TE also needs exactly one candidate.
  if (is_rsvp_te(candidate_path) && list.size() > 1) return std::nullopt;
  return loose_result(level, current_nodes, protocol, std::move(list), topology_id, topology_id);
}

std::optional<StrictEpResult> process_strict_ep_index(
    const std::string& current_node, const std::string& protocol, i32 topology_id,
    const std::string& level, const std::string& ip, const TopologyDatabase& topologies,
    const EpeTopology& epe_topology, const MultiTopologyNodes& multi_topology_nodes,
    const CandidatePath& candidate_path) {
  // The family comes from ip's text and decides which neighbour address of each link is compared.
  const std::string af = family_of(ip);
  const StrictSearch s{ip, af, topologies, candidate_path};
  StrictEpResult r;
  r.af = af;
  // from_topology_id always records where the hop was asked; to_topology_id is set by whichever
  // search succeeds.
  r.from_topology_id = topology_id;

  if (protocol == "bgp") {
    // A BGP router is first located in whichever topology holds it, and its IGP links are searched
    // there with aborts disabled.
    if (auto home = get_node_and_topology_by_router_id(current_node, topologies)) {
      const HeadendStruct& node = home->node;
      if (search_links(s, node.node_id, node.protocol, home->topology_id, false, r) ==
          LinkVerdict::kFound) {
        r.from_level = node.level;
        r.from_node = current_node;
        r.protocol = node.protocol;
        r.to_topology_id = home->topology_id;
        // Marks that the hop was asked from a BGP router even though the link found is an IGP one.
        r.from_bgp = true;
        return r;
      }
    }
  } else {
    // The current topology: an IS-IS far end outside every level table ends the search.
    switch (search_links(s, current_node, protocol, topology_id, protocol == "isis", r)) {
      case LinkVerdict::kFound:
        r.from_level = level;
        r.from_node = current_node;
        r.protocol = protocol;
        r.to_topology_id = topology_id;
        return r;
      case LinkVerdict::kAbort:
        return std::nullopt;
      case LinkVerdict::kNext:
        break;
    }
  }

  // Router id for the multi-topology and egress lookups; an IS-IS system id without a mapping is
  // kept as it is.
  std::string router_id = current_node;
  if (protocol == "isis") {
    if (auto mapped = get_bgp_router_id_by_system_id(current_node, topology_id, topologies)) {
      router_id = std::move(*mapped);
    }
  }
  // A BGP router skips the other-topology search and goes straight to its egress links.
  if (protocol != "bgp") {
    auto entry = multi_topology_nodes.find(router_id);
    if (entry != multi_topology_nodes.end()) {
      for (i32 t : entry->second) {
        if (t == topology_id) continue;
        auto node = get_node_by_router_id(router_id, t, topologies);
        if (!node) continue;
        // Aborts are disabled here, so a level-less far end only moves on to the next link.
        if (search_links(s, node->node_id, node->protocol, t, false, r) == LinkVerdict::kFound) {
          r.from_level = node->level;
          r.from_node = node->node_id;
          r.protocol = node->protocol;
          r.to_topology_id = t;
          return r;
        }
      }
    }
  }

  // Last resort: an egress peering of the router; the result is absent when none matches.
  if (!search_egress(s, epe_topology, router_id, r)) return std::nullopt;
  r.from_level = level;
  r.from_node = router_id;
  // An egress hop ends at a peer outside the IGP, so it carries no far-end level.
  r.to_level.clear();
  r.protocol = "bgp";
  r.to_topology_id = 0;
  // from_bgp follows the protocol the hop was asked in; for an IS-IS node, from_node holds the
  // mapped router id.
  r.from_bgp = protocol == "bgp";
  r.epe_hop = true;
  return r;
}

std::optional<EpeEndpoint> create_epe_endpoint(const StrictEpResult& result,
                                               const std::string& af) {
  // An IGP link has no egress endpoint.
  if (std::holds_alternative<IgpLink>(result.link)) return std::nullopt;
  // Only the exact strings "ipv4" and "ipv6" are accepted; the type name pairs the link kind with
  // the family.
  if (af != "ipv4" && af != "ipv6") return std::nullopt;
  EpeEndpoint e;
  if (const auto* ls = std::get_if<BgpLsLink>(&result.link)) {
    e.endpoint_type = af == "ipv4" ? "bgp_ls_ipv4" : "bgp_ls_ipv6";
    e.bgp_ls_link = *ls;
  } else {
    e.endpoint_type = af == "ipv4" ? "bgp_lu_ipv4" : "bgp_lu_ipv6";
    // Any other non-IGP link is read as BGP-LU; std::get throws std::bad_variant_access if the
    // variant holds something else.
    e.bgp_lu_link = std::get<BgpLuLink>(result.link);
  }
  return e;
}

}  // namespace qv
