/*
 * Resolves an endpoint address to egress-peer candidates from EPE data alone. Sources are BGP-LS
 * links with a valid peer-node SID and labeled-unicast routes with a single label. A candidate is
 * kept only when its router has a configured peer at that address that passes the candidate path's
 * EPE constraints and has a node address of the family. A specific address is searched across all
 * routers, while an all-zero address walks every configured peer instead. The scans go through the
 * egress link index when one is active and through the link maps otherwise.
 */
#include "calc/epe_only_endpoints.h"

#include "path/constraints.h"
#include "path/egress_link_index.h"

namespace qv {

namespace {

// The family is decided only by whether the text contains a colon.
bool is_ipv6(const std::string& address) { return address.find(':') != std::string::npos; }

// The label of a BGP-LS link: its first valid peer-node SID.
std::optional<i32> epe_only_peer_node_label(const BgpLsLink& link) {
  if (!link.bgp_ls_attributes || !link.bgp_ls_attributes->peer_sids) return std::nullopt;
  for (const PeerSid& s : *link.bgp_ls_attributes->peer_sids) {
    // The first peer-node entry with its flag value set wins; later entries are ignored.
    if (s.peer_type == "peer_node" && s.peer_flags.value) return s.peer_sid;
  }
  return std::nullopt;
}

const std::optional<std::string>& node_address(const ConfiguredEgressPeer& peer, bool v6) {
  return v6 ? peer.node_ipv6_address : peer.node_ipv4_address;
}

// The candidate's endpoint is the peer's node address, and the router is recorded as egress_node.
EndpointDict candidate(const std::string& router, const std::string& node, bool v6) {
  EndpointDict e;
  e.endpoint = node;
  e.af = v6 ? "ipv6" : "ipv4";
  e.link_type = "egress_peer";
  e.protocol = "epe_only";
  e.egress_node = router;
  return e;
}

EndpointDict epe_only_ls_candidate(const std::string& router, const BgpLsLink& link, i32 label,
                                   const std::string& node, bool v6) {
  EndpointDict e = candidate(router, node, v6);
  // An interface address missing for the family stays unset; the finishing step then uses the
  // all-zero local address.
  e.egress_local_ip = v6 ? link.ipv6_interface_address : link.ipv4_interface_address;
  e.egress_peer = v6 ? link.ipv6_neighbor_address : link.ipv4_neighbor_address;
  e.epe_label = label;
  return e;
}

EndpointDict epe_only_lu_candidate(const std::string& router, const BgpLuLink& route,
                                   const std::string& node, bool v6) {
  EndpointDict e = candidate(router, node, v6);
  e.egress_peer = route.prefix;
  // Callers pass only routes with exactly one label, so index 0 is that label.
  e.epe_label = route.label_stack[0];
  return e;
}

// The node address of the router's peer at `address`, when that peer is configured, admitted and
// has an address of the family.
const std::string* admitted_peer_node(const EpeTopology& epe, const std::string& router,
                                      const std::string& address, bool v6,
                                      const CandidatePath& cp) {
  auto peers = epe.configured_egress_nodes.find(router);
  if (peers == epe.configured_egress_nodes.end()) return nullptr;
  for (const ConfiguredEgressPeer& p : peers->second) {
    // The first peer matching the address decides. If it fails the constraints or lacks a node
    // address, nullptr follows even when a later peer with the same address would qualify.
    if (p.remote_ip != address) continue;
    if (!apply_epe_constraints(p, cp)) return nullptr;
    const auto& node = node_address(p, v6);
    return node ? &*node : nullptr;
  }
  return nullptr;
}

// Calls f(router, link) for every BGP-LS link whose neighbour address of the family is
// `address`, in scan order; through the index when one is in force. `only_router` narrows it to
// one router.
template <class F>
void for_each_ls_link(const EpeTopology& epe, const EgressLinkIndex* index,
                      const std::string& address, bool v6, const std::string* only_router, F&& f) {
  // Index references carry their router, so the one-router filter is a plain comparison.
  if (index) {
    for (const auto& ref :
         egress_refs(v6 ? index->ls_by_ipv6_neighbor : index->ls_by_ipv4_neighbor, address)) {
      if (!only_router || *ref.router == *only_router) f(*ref.router, *ref.link);
    }
    return;
  }
  // Without an index, each link's neighbour address of the family is read and compared.
  auto visit = [&](const std::string& router, const std::vector<BgpLsLink>& links) {
    for (const BgpLsLink& l : links) {
      const std::string* neighbor = l.get_neighbor_ip(v6 ? "ipv6" : "ipv4");
      if (neighbor && *neighbor == address) f(router, l);
    }
  };
  if (only_router) {
    if (auto it = epe.ls_links.find(*only_router); it != epe.ls_links.end()) {
      visit(it->first, it->second);
    }
    return;
  }
  for (const auto& [router, links] : epe.ls_links) visit(router, links);
}

// The same for labeled-unicast routes with a single label whose prefix is `address`.
template <class F>
void for_each_lu_route(const EpeTopology& epe, const EgressLinkIndex* index,
                       const std::string& address, const std::string* only_router, F&& f) {
  auto usable = [&](const BgpLuLink& r) {
    // Routes with several labels are never candidates.
    return r.prefix == address && r.label_stack.size() == 1;
  };
  if (index) {
    for (const auto& ref : egress_refs(index->lu_by_prefix, address)) {
      if ((!only_router || *ref.router == *only_router) && usable(*ref.link)) {
        f(*ref.router, *ref.link);
      }
    }
    return;
  }
  auto visit = [&](const std::string& router, const std::vector<BgpLuLink>& routes) {
    for (const BgpLuLink& r : routes) {
      if (usable(r)) f(router, r);
    }
  };
  if (only_router) {
    if (auto it = epe.lu_links.find(*only_router); it != epe.lu_links.end()) {
      visit(it->first, it->second);
    }
    return;
  }
  for (const auto& [router, routes] : epe.lu_links) visit(router, routes);
}

}  // namespace

std::vector<EndpointDict> get_epe_only_endpoint_list_by_ip(
    const std::optional<std::string>& endpoint, const EpeTopology& epe_topology,
    const CandidatePath& candidate_path) {
  std::vector<EndpointDict> out;
  if (!endpoint) return out;
  // Either all-zero address goes to the per-peer walk below.
  if (*endpoint == "0.0.0.0" || *endpoint == "::") {
    return resolve_epe_only_null_endpoints(endpoint, epe_topology, candidate_path);
  }
  const bool v6 = is_ipv6(*endpoint);
  const EgressLinkIndex* index = active_egress_link_index(epe_topology);
  // All BGP-LS candidates come first, then labeled-unicast ones, so one router can yield
  // candidates from both sources.
  for_each_ls_link(epe_topology, index, *endpoint, v6, nullptr,
                   [&](const std::string& router, const BgpLsLink& link) {
                     const std::optional<i32> label = epe_only_peer_node_label(link);
                     if (!label) return;
                     const std::string* node =
                         admitted_peer_node(epe_topology, router, *endpoint, v6, candidate_path);
                     if (node)
                       out.push_back(epe_only_ls_candidate(router, link, *label, *node, v6));
                   });
  for_each_lu_route(epe_topology, index, *endpoint, nullptr,
                    [&](const std::string& router, const BgpLuLink& route) {
                      const std::string* node =
                          admitted_peer_node(epe_topology, router, *endpoint, v6, candidate_path);
                      if (node) out.push_back(epe_only_lu_candidate(router, route, *node, v6));
                    });
  return out;
}

std::vector<EndpointDict> resolve_epe_only_null_endpoints(
    const std::optional<std::string>& endpoint, const EpeTopology& epe_topology,
    const CandidatePath& candidate_path) {
  std::vector<EndpointDict> out;
  if (!endpoint) return out;
  const bool v6 = is_ipv6(*endpoint);
  const EgressLinkIndex* index = active_egress_link_index(epe_topology);
  for (const auto& [router, peers] : epe_topology.configured_egress_nodes) {
    // Routers with configured peers but no BGP-LS or labeled-unicast data are skipped.
    const bool has_ls = epe_topology.ls_links.count(router) != 0;
    const bool has_lu = epe_topology.lu_links.count(router) != 0;
    if (!has_ls && !has_lu) continue;
    for (const ConfiguredEgressPeer& peer : peers) {
      const auto& node = node_address(peer, v6);
      // The peer's remote address must be of the endpoint's family and have a node address of that
      // family.
      if (!node || is_ipv6(peer.remote_ip) != v6) continue;
      if (!apply_epe_constraints(peer, candidate_path)) continue;
      if (has_ls) {
        for_each_ls_link(epe_topology, index, peer.remote_ip, v6, &router,
                         [&](const std::string& r, const BgpLsLink& link) {
                           if (auto label = epe_only_peer_node_label(link)) {
                             out.push_back(epe_only_ls_candidate(r, link, *label, *node, v6));
                           }
                         });
      }
      if (has_lu) {
        // Here the scan is narrowed to the peer's own router and its remote address. Candidates
        // are grouped per peer rather than per source.
        for_each_lu_route(epe_topology, index, peer.remote_ip, &router,
                          [&](const std::string& r, const BgpLuLink& route) {
                            out.push_back(epe_only_lu_candidate(r, route, *node, v6));
                          });
      }
    }
  }
  return out;
}

}  // namespace qv
