/*
 * Answers SID lookups for one topology of the database: a node's prefix SID, the anycast SID a
 * group of nodes shares, and an adjacency SID on one link. Each prefix lookup has a scan over the
 * protocol's prefix table and an indexed path, and the public function takes the index from the
 * active TopologyIndexCache when there is one. Node SID candidates go to a NodeSidChoice, which
 * keeps the winner and says when to stop looking. Adjacency SIDs come from the node's link list
 * and are handed to the protocol's LAN or point-to-point reader.
 */
#include "path/sid_lookups.h"

#include <algorithm>

#include "path/link_lookups.h"
#include "path/prefix_sid_rules.h"
#include "path/topology_index.h"

namespace qv {

namespace {

using prefix_rules::family_admits;
using prefix_rules::is_ipv6_text;
using prefix_rules::NodeSidCandidate;
using prefix_rules::NodeSidChoice;

// Null for an id absent from the database, which every public lookup turns into an absent answer.
const Topology* sid_topology(i32 topology_id, const TopologyDatabase& db) {
  auto it = db.find(topology_id);
  return it == db.end() ? nullptr : &it->second;
}

// Walks the table in its own key order and offers each candidate to the choice; a true return from
// offer ends the walk early, and held gives what the choice kept, absent if nothing was offered.
std::optional<NodeSidCandidate> scan_node_sid(bool isis, const PrefixTable& table,
                                              const std::string& node_id, const std::string& af) {
  NodeSidChoice choice;
  for (const auto& [prefix, advertisements] : table) {
    if (isis && !family_admits(af, is_ipv6_text(prefix))) continue;
    // A node SID's prefix must have exactly one advertisement, and it must come from this node; a
    // prefix that other routers also advertise is skipped here.
    if (advertisements.size() != 1 || advertisements.front().igp_router_id != node_id) continue;
    const IgpPrefix& p = advertisements.front();
    auto flags = prefix_rules::node_sid_flags(isis, p);
    if (!flags) continue;
    if (choice.offer({&prefix, flags->sid, p.multi_topology_id, flags->strength})) break;
  }
  return choice.held();
}

// Makes the same choice as scan_node_sid over the candidates filed under the node id; a node
// without a bucket answers absent at once.
std::optional<NodeSidCandidate> indexed_node_sid(bool isis, const PrefixTableIndex& index,
                                                 const std::string& node_id,
                                                 const std::string& af) {
  auto it = index.node_sids.find(node_id);
  if (it == index.node_sids.end()) return std::nullopt;
  NodeSidChoice choice;
  for (const IndexedNodeSid& c : it->second) {
    if (isis && !family_admits(af, c.ipv6)) continue;
    if (choice.offer({&c.prefix, c.sid, c.multi_topology_id, c.strength})) break;
  }
  return choice.held();
}

bool in_group(const std::vector<std::string>& group, const std::string& id) {
  return std::find(group.begin(), group.end(), id) != group.end();
}

std::optional<PrefixSidSubObject> scan_anycast_sid(bool isis, const PrefixTable& table,
                                                   const std::vector<std::string>& group,
                                                   const std::string& af) {
  for (const auto& [prefix, advertisements] : table) {
    if (isis && !family_admits(af, is_ipv6_text(prefix))) continue;
    // Each group member must advertise exactly once: a two-node group needs exactly two
    // advertisements, and any extra or missing originator disqualifies the prefix.
    if (advertisements.size() != group.size()) continue;
    std::optional<i32> shared;
    bool qualifies = true;
    for (const IgpPrefix& p : advertisements) {
      std::optional<i32> sid;
      // An advertiser outside the group leaves sid empty, so the prefix fails just as it does when
      // anycast flags are missing.
      if (in_group(group, p.igp_router_id)) sid = prefix_rules::anycast_sid_flags(isis, p);
      // Every SID must equal the first one seen; for example, members advertising 100 and 101
      // under one prefix disqualify it.
      if (!sid || (shared && *shared != *sid)) {
        qualifies = false;
        break;
      }
      shared = sid;
    }
    // shared is set here because the caller admits only groups of two or more, so a qualifying
    // prefix has at least one advertisement.
    if (qualifies) return PrefixSidSubObject{af, *shared, prefix};
  }
  return std::nullopt;
}

std::optional<PrefixSidSubObject> indexed_anycast_sid(bool isis, const PrefixTableIndex& index,
                                                      const std::vector<std::string>& group,
                                                      const std::string& af) {
  // Every qualifying prefix is filed under its smallest originator, which is a group member, so
  // the buckets of the members hold them all, each once.
  std::vector<std::string> members = group;
  // Sorted and deduplicated so that the membership test below is a binary search; for example,
  // group {c, a, c} gives members {a, c}.
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  const IndexedAnycastSid* best = nullptr;
  for (const std::string& member : members) {
    auto it = index.anycast_sids.find(member);
    if (it == index.anycast_sids.end()) continue;
    for (const IndexedAnycastSid& c : it->second) {
      // Once a bucket reaches a prefix that is not below the best so far, nothing later in that
      // bucket can win. What remains at the end is the smallest qualifying prefix across all
      // buckets, which is the one the ascending scan would return first.
      if (best != nullptr && c.prefix >= best->prefix) break;  // bucket is in prefix order
      if (isis && !family_admits(af, c.ipv6)) continue;
      if (c.originators.size() != group.size()) continue;
      bool all_members = std::all_of(
          c.originators.begin(), c.originators.end(), [&members](const std::string& id) {
            return std::binary_search(members.begin(), members.end(), id);
          });
      if (!all_members) continue;
      best = &c;
      break;
    }
  }
  if (best == nullptr) return std::nullopt;
  return PrefixSidSubObject{af, best->sid, best->prefix};
}

}  // namespace

std::optional<std::pair<PrefixSidSubObject, std::optional<i32>>> get_prefix_sid(
    const std::string& node_id, const std::string& protocol, const std::string& af, i32 topology_id,
    const TopologyDatabase& db) {
  if (protocol != "isis" && protocol != "ospf") return std::nullopt;
  const Topology* topo = sid_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  const bool isis = protocol == "isis";
  std::optional<NodeSidCandidate> found;
  if (TopologyIndexCache* cache = TopologyIndexCache::active()) {
    const TopologyIndex& index = cache->get(topology_id, *topo);
    found = indexed_node_sid(isis, isis ? index.isis : index.ospf, node_id, af);
  } else {
    found = scan_node_sid(isis, isis ? topo->isis_prefixes : topo->ospf_prefixes, node_id, af);
  }
  if (!found) return std::nullopt;
  return std::make_pair(PrefixSidSubObject{af, found->sid, *found->prefix},
                        found->multi_topology_id);
}

std::optional<PrefixSidSubObject> get_anycast_sid(const std::vector<std::string>& node_ids,
                                                  const std::string& protocol,
                                                  const std::string& af, i32 topology_id,
                                                  const TopologyDatabase& db) {
  // A single node has no anycast SID to share.
  if (node_ids.size() < 2) return std::nullopt;
  const Topology* topo = sid_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  // Any word other than "isis" reads the OSPF tables.
  const bool isis = protocol == "isis";
  if (TopologyIndexCache* cache = TopologyIndexCache::active()) {
    const TopologyIndex& index = cache->get(topology_id, *topo);
    return indexed_anycast_sid(isis, isis ? index.isis : index.ospf, node_ids, af);
  }
  return scan_anycast_sid(isis, isis ? topo->isis_prefixes : topo->ospf_prefixes, node_ids, af);
}

std::optional<AdjSidSubObject> get_adj_sid(const std::string& node_id, const std::string& protocol,
                                           const std::string& af,
                                           const std::optional<std::string>& link_route_key,
                                           bool lan, bool global_sid,
                                           const std::string& neighbor_id, i32 topology_id,
                                           const TopologyDatabase& db) {
  if (!link_route_key) return std::nullopt;
  const Topology* topo = sid_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  const bool isis = protocol == "isis";
  const LinkTable& links = isis ? topo->isis_links : topo->ospf_links;
  // Links are grouped by advertising node. The first link with the same route key is used, so a
  // later duplicate key is never reached.
  auto it = links.find(node_id);
  if (it == links.end()) return std::nullopt;
  auto link = std::find_if(it->second.begin(), it->second.end(),
                           [&](const IgpLink& l) { return l.route_key == *link_route_key; });
  if (link == it->second.end()) return std::nullopt;
  // A LAN adjacency also needs the neighbour to pick its SID; af is passed only to the IS-IS
  // readers.
  if (lan) {
    return isis ? get_isis_lan_adj_sid(*link, af, neighbor_id, global_sid)
                : get_ospf_lan_adj_sid(*link, neighbor_id, global_sid);
  }
  return isis ? get_isis_adj_sid(*link, af, global_sid) : get_ospf_adj_sid(*link, global_sid);
}

}  // namespace qv
