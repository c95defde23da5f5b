/*
 * Resolves an address to endpoint candidates. get_endpoint_list_by_ip screens its inputs, passes
 * the null address on to resolve_null_endpoints, and otherwise tries the prefix table of the
 * headend's protocol for node candidates before scanning the egress-peer stores. Every egress
 * router must map to an IGP node at the headend's level that has a prefix SID. In non-backbone
 * levels that node must also pass the same-area and reachability checks, which run through a
 * shared ReachabilityMemo. Configured peers then filter the exits through apply_epe_constraints,
 * and small builders fill the EndpointDict fields that all egress candidates share.
 */
#include "path/endpoints.h"

#include <utility>

#include "path/constraints.h"
#include "path/endpoints_reachability.h"
#include "path/node_lookups.h"
#include "path/sid_lookups.h"

namespace qv {

namespace {

std::string address_family(const std::string& ip) {
  // Any text containing a colon counts as IPv6; nothing else is validated.
  return ip.find(':') != std::string::npos ? "ipv6" : "ipv4";
}

// The active memo, or one that lives as long as `local`.
ReachabilityMemo& memo_for_call(std::optional<ReachabilityMemo>& local) {
  // emplace constructs a memo, and its constructor makes it the active one until `local` leaves
  // the caller's scope, so nested resolutions share it.
  if (ReachabilityMemo* active = ReachabilityMemo::active()) return *active;
  return local.emplace();
}

// An absent rsvp_te counts as false.
bool rsvp_mode(const CandidatePath& cp) { return cp.rsvp_te.value_or(false); }

// Levels that need the same-area and reachability checks: level 1 or the non-backbone area, and
// a level-1-2 node (ABR) seen from a level-1 (non-backbone) headend.
bool needs_reachability_check(const std::string& node_level, const std::string& headend_level) {
  // IS-IS level l1 and OSPF area_non_0 are always checked; l1_l2 and abr are checked only from a
  // headend in those lower levels, and every other level skips the checks.
  return node_level == "l1" || (node_level == "l1_l2" && headend_level == "l1") ||
         node_level == "area_non_0" || (node_level == "abr" && headend_level == "area_non_0");
}

// The egress router's IGP node as the headend sees it, with its prefix SID.
struct EgressNode {
  std::string node_id;
  std::string level;
  i32 prefix_sid = 0;
  std::optional<i32> mt_id;
};

std::optional<EgressNode> locate_egress_node(const std::string& egress,
                                             const HeadendStruct& headend, i32 topology_id,
                                             const std::string& af,
                                             const TopologyDatabase& topologies,
                                             ReachabilityMemo& memo) {
  // The egress router is looked up at the headend's level, so a router absent from that level
  // yields no candidate.
  auto node = get_specific_level_node_by_router_id(egress, headend.protocol, topology_id,
                                                   headend.level, topologies);
  if (!node) return std::nullopt;
  // The pair's second member is the multi-topology id that is used for the path check and stored
  // in the candidate.
  auto sid = get_prefix_sid(node->node_id, headend.protocol, af, topology_id, topologies);
  if (!sid) return std::nullopt;
  if (needs_reachability_check(node->level, headend.level)) {
    // The path check runs in the egress node's own level.
    if (!check_if_same_area_id(headend.node_id, node->node_id, headend.protocol, topology_id,
                               topologies) ||
        !memo.check_if_shortest_path_possible(headend.node_id, node->node_id, headend.protocol,
                                              node->level, af, sid->second, topology_id,
                                              topologies)) {
      return std::nullopt;
    }
  }
  return EgressNode{node->node_id, node->level, sid->first.sid_value, sid->second};
}

// The label of the link's first peer-node SID whose value flag is set.
std::optional<i32> peer_node_label(const BgpLsLink& link) {
  // Sids of another type or without the value flag are skipped; with none left, callers drop the
  // link.
  if (!link.bgp_ls_attributes || !link.bgp_ls_attributes->peer_sids) return std::nullopt;
  for (const PeerSid& sid : *link.bgp_ls_attributes->peer_sids) {
    if (sid.peer_type == "peer_node" && sid.peer_flags.value) return sid.peer_sid;
  }
  return std::nullopt;
}

std::optional<std::string> egress_local_ip(const BgpLsLink& link, const std::string& af) {
  // Any family word other than "ipv4" reads the IPv6 interface address, which may itself be
  // absent.
  return af == "ipv4" ? link.ipv4_interface_address : link.ipv6_interface_address;
}

// A configured peer towards the address, when there is one, must admit the candidate path.
bool configured_peer_admits(const EpeTopology& epe, const std::string& egress,
                            const std::string& peer_address, const CandidatePath& cp) {
  auto peers = epe.configured_egress_nodes.find(egress);
  // A router with no configured peers, or none whose remote address matches, is admitted; only the
  // first matching peer decides.
  if (peers == epe.configured_egress_nodes.end()) return true;
  for (const ConfiguredEgressPeer& peer : peers->second) {
    if (peer.remote_ip == peer_address) return apply_epe_constraints(peer, cp);
  }
  return true;
}

EndpointDict egress_candidate(const EgressNode& node, const std::string& egress,
                              const std::string& af, const std::string& protocol, std::string level,
                              i32 topology_id) {
  EndpointDict e;
  // endpoint is the IGP node id the headend resolved, while egress_node keeps the egress store's
  // router key.
  e.endpoint = node.node_id;
  e.prefix_sid = node.prefix_sid;
  e.af = af;
  e.link_type = "egress_peer";
  e.protocol = protocol;
  e.topology_id = topology_id;
  e.level = std::move(level);
  e.mt_id = node.mt_id;
  e.egress_node = egress;
  return e;
}

EndpointDict ls_candidate(const EgressNode& node, const std::string& egress,
                          const HeadendStruct& headend, const std::string& af, i32 topology_id,
                          const BgpLsLink& link, const std::string& peer, i32 label) {
  EndpointDict e = egress_candidate(node, egress, af, headend.protocol, node.level, topology_id);
  e.egress_local_ip = egress_local_ip(link, af);
  e.egress_peer = peer;
  e.epe_label = label;
  return e;
}

EndpointDict lu_candidate(const EgressNode& node, const std::string& egress,
                          const HeadendStruct& headend, const std::string& af, i32 topology_id,
                          std::string level, const BgpLuLink& route) {
  EndpointDict e =
      egress_candidate(node, egress, af, headend.protocol, std::move(level), topology_id);
  e.egress_peer = route.prefix;
  // Callers only pass routes with exactly one label, so front() always has an element.
  e.epe_label = route.label_stack.front();
  return e;
}

const PrefixTable* prefix_table_of(const Topology& topology, const std::string& protocol) {
  if (protocol == "isis") return &topology.isis_prefixes;
  if (protocol == "ospf") return &topology.ospf_prefixes;
  // Other protocols have no prefix table, so resolution goes straight to egress peers.
  return nullptr;
}

std::vector<EndpointDict> node_candidates(const std::vector<IgpPrefix>& prefixes,
                                          const HeadendStruct& headend, i32 topology_id,
                                          const std::string& af, const TopologyDatabase& topologies,
                                          const CandidatePath& cp, ReachabilityMemo& memo) {
  const std::string& protocol = headend.protocol;
  // Node candidates are checked in a level fixed by the protocol, whereas egress nodes use their
  // own level.
  const std::string check_level = protocol == "isis" ? "l1" : "area_non_0";
  std::vector<EndpointDict> out;
  for (const IgpPrefix& prefix : prefixes) {
    i32 sid = 0;
    // In RSVP-TE mode no SID is required and prefix_sid stays 0; otherwise a prefix without a SID,
    // or with SID 0, is skipped.
    if (!rsvp_mode(cp)) {
      const auto& attrs = prefix.bgp_ls_attributes;
      if (!attrs || !attrs->prefix_sid || attrs->prefix_sid->prefix_sid == 0) continue;
      sid = attrs->prefix_sid->prefix_sid;
    }
    const std::string& rid = prefix.igp_router_id;
    auto level = get_node_level_by_router_id(rid, protocol, topology_id, topologies);
    // A router whose level is unknown is skipped.
    if (!level) continue;
    if (needs_reachability_check(*level, headend.level) &&
        (!check_if_same_area_id(headend.node_id, rid, protocol, topology_id, topologies) ||
         !memo.check_if_shortest_path_possible(headend.node_id, rid, protocol, check_level, af,
                                               prefix.multi_topology_id, topology_id,
                                               topologies))) {
      continue;
    }
    EndpointDict e;
    e.endpoint = rid;
    e.prefix_sid = sid;
    e.af = af;
    e.link_type = "node";
    e.protocol = protocol;
    e.topology_id = topology_id;
    e.level = *level;
    e.mt_id = prefix.multi_topology_id;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<EndpointDict> egress_peer_candidates(const HeadendStruct& headend, i32 topology_id,
                                                 const std::string& ip, const std::string& af,
                                                 const TopologyDatabase& topologies,
                                                 const EpeTopology& epe, const CandidatePath& cp,
                                                 ReachabilityMemo& memo) {
  std::vector<EndpointDict> out;
  // Each router is located once, before its links are read, so a router that fails the lookup
  // drops all of its links; BGP-LS candidates come first because this loop runs before the BGP-LU
  // one.
  for (const auto& [egress, links] : epe.ls_links) {
    auto node = locate_egress_node(egress, headend, topology_id, af, topologies, memo);
    if (!node) continue;
    for (const BgpLsLink& link : links) {
      const std::string* neighbor = link.get_neighbor_ip(af);
      // Only the neighbour address of the address's family is compared, as exact text.
      if (!neighbor || *neighbor != ip) continue;
      auto label = peer_node_label(link);
      if (!label) continue;
      if (!configured_peer_admits(epe, egress, *neighbor, cp)) continue;
      out.push_back(ls_candidate(*node, egress, headend, af, topology_id, link, *neighbor, *label));
    }
  }
  for (const auto& [egress, routes] : epe.lu_links) {
    auto node = locate_egress_node(egress, headend, topology_id, af, topologies, memo);
    if (!node) continue;
    for (const BgpLuLink& route : routes) {
      // Only a route whose prefix is exactly the address and that carries a single label
      // qualifies.
      if (route.prefix != ip || route.label_stack.size() != 1) continue;
      if (!configured_peer_admits(epe, egress, ip, cp)) continue;
      // Here the candidate takes the egress node's level, whereas the null-address path gives the
      // headend's level.
      out.push_back(lu_candidate(*node, egress, headend, af, topology_id, node->level, route));
    }
  }
  return out;
}

}  // namespace

std::vector<EndpointDict> get_endpoint_list_by_ip(const std::optional<HeadendStruct>& headend,
                                                  i32 topology_id,
                                                  const std::optional<std::string>& ip,
                                                  const TopologyDatabase& topologies,
                                                  const EpeTopology& epe_topology,
                                                  const CandidatePath& cp) {
  auto topology = topologies.find(topology_id);
  // An unknown topology, or a missing headend or address, yields no candidates.
  if (topology == topologies.end()) return {};
  if (!headend || !ip) return {};
  // The memo is set up before the null-address branch so that resolve_null_endpoints finds it
  // active and shares its runs.
  std::optional<ReachabilityMemo> local;
  ReachabilityMemo& memo = memo_for_call(local);
  // Only these exact texts count as the null address; any other spelling is resolved as an
  // ordinary address.
  if (*ip == "::" || *ip == "0.0.0.0") {
    if (rsvp_mode(cp)) return {};
    return resolve_null_endpoints(headend, topology_id, ip, topologies, epe_topology, cp);
  }
  std::string af = address_family(*ip);
  // RSVP-TE resolves IPv4 node candidates only.
  if (rsvp_mode(cp) && af == "ipv6") return {};

  // An address that an IGP node advertises never resolves to egress peers, even when every
  // prefix is unusable.
  if (const PrefixTable* table = prefix_table_of(topology->second, headend->protocol)) {
    auto prefixes = table->find(*ip);
    if (prefixes != table->end()) {
      return node_candidates(prefixes->second, *headend, topology_id, af, topologies, cp, memo);
    }
  }
  // RSVP-TE never resolves to egress peers.
  if (rsvp_mode(cp)) return {};
  return egress_peer_candidates(*headend, topology_id, *ip, af, topologies, epe_topology, cp, memo);
}

std::vector<EndpointDict> resolve_null_endpoints(const std::optional<HeadendStruct>& headend,
                                                 i32 topology_id,
                                                 const std::optional<std::string>& ip,
                                                 const TopologyDatabase& topologies,
                                                 const EpeTopology& epe_topology,
                                                 const CandidatePath& cp) {
  bool has_bandwidth = cp.bandwidth && *cp.bandwidth != 0;
  bool has_affinity = cp.include_affinity_list && !cp.include_affinity_list->empty();
  // Exclusion lists alone do not qualify.
  if (!has_bandwidth && !has_affinity) return {};
  if (!headend || !ip) return {};
  std::optional<ReachabilityMemo> local;
  ReachabilityMemo& memo = memo_for_call(local);
  std::string af = address_family(*ip);
  bool want_ipv6 = af == "ipv6";

  std::vector<EndpointDict> out;
  for (const auto& [egress, peers] : epe_topology.configured_egress_nodes) {
    auto ls = epe_topology.ls_links.find(egress);
    auto lu = epe_topology.lu_links.find(egress);
    bool has_ls = ls != epe_topology.ls_links.end();
    bool has_lu = lu != epe_topology.lu_links.end();
    // A configured router without any BGP-LS or BGP-LU entries offers no exit.
    if (!has_ls && !has_lu) continue;
    // Located once per router, before its peers are read, and shared by all of them.
    auto node = locate_egress_node(egress, *headend, topology_id, af, topologies, memo);
    if (!node) continue;
    for (const ConfiguredEgressPeer& peer : peers) {
      bool peer_ipv6 = peer.remote_ip.find(':') != std::string::npos;
      // A peer's family is judged by the same colon rule as the address.
      if (peer_ipv6 != want_ipv6) continue;
      // A peer that fails the constraints drops both its BGP-LS and its BGP-LU exits;
      // configured_peer_admits is not needed here because the peer is already known.
      if (!apply_epe_constraints(peer, cp)) continue;
      if (has_ls) {
        for (const BgpLsLink& link : ls->second) {
          const std::string* neighbor = link.get_neighbor_ip(af);
          // A BGP-LS link must lead to this peer's remote address in the requested family.
          if (!neighbor || *neighbor != peer.remote_ip) continue;
          auto label = peer_node_label(link);
          if (!label) continue;
          out.push_back(
              ls_candidate(*node, egress, *headend, af, topology_id, link, *neighbor, *label));
        }
      }
      if (has_lu) {
        for (const BgpLuLink& route : lu->second) {
          if (route.prefix != peer.remote_ip || route.label_stack.size() != 1) continue;
          // A labeled-unicast exit carries the headend's level word, not the egress node's.
          out.push_back(
              lu_candidate(*node, egress, *headend, af, topology_id, headend->level, route));
        }
      }
    }
  }
  return out;
}

}  // namespace qv
