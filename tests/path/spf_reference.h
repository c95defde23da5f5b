/*
 * Chooses a node table from the endpoint's protocol and level, the headend's level breaking ties
 * for l1_l2 and abr. It then gathers the disjoint-group entries to avoid. The search starts from
 * the headend at cost 0 and relaxes every link of each popped node through a fixed series of skip
 * rules. Equal-cost predecessors are appended unless the constraints demand a single path. Both
 * maps stay absent when the topology or endpoint level is missing.
 */
#pragma once

// The shortest-path run written the slow, literal way: text-keyed maps, a queue that yields the
// greatest (cost, node id) pair first and pushes on every strict decrease (so a node may be
// expanded many times), every usability rule checked on every expansion with the real constraint
// test, and a copy of the link in every predecessor entry. The fast run must give the same maps;
// the tests compare both on random topologies. Lines it would print are returned instead.

#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "common/ints.h"
#include "path/constraints.h"
#include "path/link_lookups.h"
#include "policy/candidate_path.h"
#include "policy/disjoint_groups.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/spf_maps.h"
#include "topology/stores.h"

namespace qv::reference {

struct LiteralResult {
  std::optional<DistanceMap> distances;
  std::optional<PrevMap> prev;
  // Each line names the node whose zero-cost link reached a node with distance set but no
  // predecessor entry.
  std::vector<std::string> lines;  // "Unable to add previous ..." lines, in order
};

// An absent value never matches.
inline bool has(const std::vector<std::string>& list, const std::optional<std::string>& v) {
  for (const auto& s : list) {
    if (v && s == *v) return true;
  }
  return false;
}

inline LiteralResult literal_shortest_path(const HeadendStruct& headend,
                                           const EndpointDict& endpoint, i32 topology_id,
                                           const TopologyDatabase& topologies,
                                           const CandidatePath* cp,
                                           const std::vector<std::string>& excluded_addresses,
                                           const std::vector<std::string>& excluded_nodes,
                                           const DisjointGroupTable* disjoint_groups,
                                           const MeshDisjointGroupTable* mesh_disjoint_groups) {
  LiteralResult out;
  auto topo_it = topologies.find(topology_id);
  if (topo_it == topologies.end()) return out;
  const Topology& t = topo_it->second;
  // rsvp_te counts here when merely present, even if false. A set single suppresses equal-cost
  // predecessors below.
  const bool single = cp && (cp->rsvp_te || (cp->bandwidth && *cp->bandwidth > 0) ||
                             (cp->bandwidth_type && *cp->bandwidth_type == "auto") ||
                             cp->disjoint || cp->multipath_limit);
  const bool rsvp = cp && cp->rsvp_te && *cp->rsvp_te;
  if (!endpoint.level) return out;
  const std::string& level = *endpoint.level;
  std::string domain;
  if (endpoint.protocol == "isis") {
    // IS-IS: "l2" gives l2, "l1_l2" gives l1 only for an l1 headend, and anything else gives l1.
    // For example, endpoint "l1_l2" with headend "l2" searches l2.
    domain = level == "l2" ? "l2" : level == "l1_l2" ? (headend.level == "l1" ? "l1" : "l2") : "l1";
  } else {
    // Any other protocol word: "area_0" gives area_0, "abr" gives area_non_0 only for an
    // area_non_0 headend, and anything else gives area_non_0.
    domain = level == "area_0" ? "area_0"
             : level == "abr"  ? (headend.level == "area_non_0" ? "area_non_0" : "area_0")
                               : "area_non_0";
  }
  const bool isis = domain == "l1" || domain == "l2";
  const NodeTable& nodes = domain == "l1"       ? t.isis_l1_nodes
                           : domain == "l2"     ? t.isis_l2_nodes
                           : domain == "area_0" ? t.ospf_area_0_nodes
                                                : t.ospf_area_non_0_nodes;
  const LinkTable& links = isis ? t.isis_links : t.ospf_links;

  std::vector<const DisjointGroup*> dg_entries;
  std::vector<const MeshDisjointGroup*> mdg_entries;
  if (cp && cp->disjoint) {
    const i32 g = cp->disjoint->disjoint_group_id;
    // A mesh template selects mesh entries matched on template, headend and endpoint. Otherwise,
    // plain entries are matched on the association source.
    if (cp->mesh_template) {
      if (mesh_disjoint_groups) {
        mdg_entries =
            avoided_mesh_disjoint_groups(*mesh_disjoint_groups, topology_id, g, *cp->mesh_template,
                                         headend.node_id, endpoint.endpoint);
      }
    } else if (disjoint_groups) {
      dg_entries = avoided_disjoint_groups(*disjoint_groups, topology_id, g, cp->assoc_source);
    }
  }

  DistanceMap dist;
  for (const auto& [id, node] : nodes) dist[id] = kUnreachable;
  // The headend gets 0 even when its domain lacks it, and is then entered but never expanded.
  dist[headend.node_id] = 0;
  PrevMap prev;
  // The max-heap yields the greatest pair first, so nodes may be expanded before their final cost
  // and again after each decrease.
  std::priority_queue<std::pair<i64, std::string>> queue;
  queue.emplace(0, headend.node_id);

  while (!queue.empty()) {
    const auto [c, n] = queue.top();
    queue.pop();
    auto dn = dist.find(n);
    // Stale entries, whose cost is above the current best, are skipped.
    if (dn == dist.end() || c > dn->second) continue;
    auto node_it = nodes.find(n);
    auto list_it = links.find(n);
    // A node is expanded only if it is in the domain's table and has a link list.
    if (node_it == nodes.end() || list_it == links.end()) continue;
    const bool pseudo = node_it->second.pseudonode;
    // Any id containing 'd' is treated as an OSPF LAN id, like "abd1".
    const bool lan_id = n.find('d') != std::string::npos;
    for (const IgpLink& l : list_it->second) {
      const auto& attrs = l.bgp_ls_attributes;
      if (has(excluded_nodes, l.remote_igp_router_id)) continue;
      if (has(excluded_addresses, l.ipv4_neighbor_address)) continue;
      if (isis && has(excluded_addresses, l.ipv6_neighbor_address)) continue;
      if (isis) {
        auto far = nodes.find(l.remote_igp_router_id);
        if (far != nodes.end() && far->second.bgp_ls_attributes &&
            far->second.bgp_ls_attributes->node_flags &&
            far->second.bgp_ls_attributes->node_flags->overload) {
          continue;
        }
      }
      if (domain == "l2" && t.isis_l1_l2_nodes.count(n) &&
          t.isis_l1_l2_nodes.count(l.remote_igp_router_id) && l.route_key.size() >= 6 &&
          l.route_key.compare(4, 2, "L1") == 0) {
        continue;
      }
      // The cost and whether there is one.
      i64 cost = 0;
      bool has_cost = false;
      auto set_cost = [&](i64 v) {
        cost = v;
        has_cost = true;
      };
      if (attrs && attrs->igp_metric) set_cost(*attrs->igp_metric);
      // IS-IS pseudonode links cost 0 even without a metric, but are refused under rsvp_te.
      if (pseudo && isis) {
        if (rsvp) continue;
        set_cost(0);
      }
      if (pseudo && !isis && cp) set_cost(0);
      const IgpLink* companion = nullptr;
      if (cp && !pseudo) {
        if (isis && endpoint.mt_id) {
          // With an MT id requested, a constrained IS-IS link must carry that MT id and a local
          // link id. Its companion is the first other-keyed link of the same list with an equal
          // local link id.
          if (!l.multi_topology_id || *l.multi_topology_id != *endpoint.mt_id || !attrs ||
              !attrs->lsattr_local_link_id) {
            continue;
          }
          for (const IgpLink& m : list_it->second) {
            if (m.route_key != l.route_key && m.bgp_ls_attributes &&
                m.bgp_ls_attributes->lsattr_local_link_id == attrs->lsattr_local_link_id) {
              companion = &m;
              break;
            }
          }
        }
        if (cp->metric && *cp->metric == "hop-count") {
          set_cost(1);
        } else if (cp->metric && *cp->metric == "te") {
          // The TE metric is read from the companion when there is one. Without a TE metric the
          // link has no cost.
          const auto& a = companion ? companion->bgp_ls_attributes : attrs;
          has_cost = false;
          if (a && a->te_default_metric) set_cost(*a->te_default_metric);
        }
        std::optional<IgpLinkBgpLsAttributes> override_attrs;
        if (companion) override_attrs = companion->bgp_ls_attributes;
        if (!apply_link_constraints(*cp, l, companion ? &override_attrs : nullptr)) continue;
      }
      if (cp && cp->disjoint) {
        const Disjoint& d = *cp->disjoint;
        // The link's SRLGs plus its companion's are checked. Any ignored SRLG is skipped, and one
        // hit on any entry rejects the link.
        std::vector<i64> srlgs = get_srlg(l).value_or(std::vector<i64>{});
        if (companion) {
          for (i64 s : get_srlg(*companion).value_or(std::vector<i64>{})) srlgs.push_back(s);
        }
        bool avoid = false;
        auto check = [&](const auto& e) {
          for (const auto& k : e.links) avoid |= d.link && k == l.route_key;
          for (const auto& x : e.nodes) avoid |= d.node && x == l.remote_igp_router_id;
          for (i64 s : srlgs) {
            if (!d.srlg || srlg_ignored(d, s)) continue;
            for (i64 x : e.srlgs) avoid |= x == s;
          }
        };
        for (const auto* e : dg_entries) check(*e);
        for (const auto* e : mdg_entries) check(*e);
        if (avoid) continue;
      }
      if (!isis && lan_id) {
        // Under constraints an OSPF LAN-id link needs a cost. Without constraints it is crossed at
        // 0 even with no metric.
        if (cp && !has_cost) continue;
        set_cost(0);
      }
      if (rsvp && ((!isis && lan_id) || !l.ipv4_neighbor_address)) continue;
      // An absent MT id counts as 0 on both sides, so a link in MT 2 is refused for an endpoint
      // without one.
      if (isis && !pseudo && l.multi_topology_id.value_or(0) != endpoint.mt_id.value_or(0)) {
        continue;
      }
      if (!has_cost || cost < 0) continue;

      std::string v = l.remote_igp_router_id;
      // An OSPF link with a DR address targets the pseudonode: "ab" with DR "1" becomes "abd1".
      if (!isis && l.remote_ospf_dr_address) v += "d" + *l.remote_ospf_dr_address;
      auto dv = dist.find(v);
      if (dv == dist.end()) continue;
      const i64 next = c + cost;
      // Sums reach past i32 only in i64, and any sum of kUnreachable or more is dropped.
      if (next >= kUnreachable) continue;
      if (dv->second > next) {
        dv->second = static_cast<i32>(next);
        // A strict decrease replaces the list with one entry holding a copy of the link.
        prev[v] = {{n, l}};
        queue.emplace(next, v);
      } else if (dv->second == next && !single) {
        auto pv = prev.find(v);
        // Only the headend can lack an entry here, reached again at 0 over zero-cost links, so the
        // line is recorded instead.
        if (pv == prev.end()) {
          out.lines.push_back("Unable to add previous link/node to prev for current node " + n);
        } else {
          pv->second.emplace_back(n, l);
        }
      }
    }
  }
  out.distances = std::move(dist);
  out.prev = std::move(prev);
  return out;
}

}  // namespace qv::reference
