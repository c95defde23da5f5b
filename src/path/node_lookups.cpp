/*
 * Finds which IGP node table of a topology holds a router, and reports its node id, protocol word
 * and level word. A router id listed in isis_rid_sysid_mappings is translated to its system id and
 * searched in the IS-IS tables. Any other router id is searched as it stands in the OSPF tables.
 * Both searches follow fixed table orders through first_level_holding. The same helpers serve the
 * per-topology and whole-database searches and the level-specific query. The reverse system-id
 * lookup uses TopologyIndexCache when one is active.
 */
#include "path/node_lookups.h"

#include <array>
#include <utility>

#include "path/topology_index.h"

namespace qv {

namespace {

using TableRef = std::pair<NodeTable Topology::*, const char*>;

// Search orders: the table with the widest reach first.
constexpr std::array<TableRef, 3> kIsisOrder{{{&Topology::isis_l1_l2_nodes, "l1_l2"},
                                              {&Topology::isis_l2_nodes, "l2"},
                                              {&Topology::isis_l1_nodes, "l1"}}};
// Same scheme as the IS-IS order: abr, then area_0, then area_non_0. A node held by several tables
// reports the level word of the first of them.
constexpr std::array<TableRef, 3> kOspfOrder{{{&Topology::ospf_abr_nodes, "abr"},
                                              {&Topology::ospf_area_0_nodes, "area_0"},
                                              {&Topology::ospf_area_non_0_nodes, "area_non_0"}}};

const Topology* node_topology(i32 topology_id, const TopologyDatabase& db) {
  auto it = db.find(topology_id);
  return it == db.end() ? nullptr : &it->second;
}

// Returns one of the string literals of the order array, so the pointer stays valid after the
// call; null means no table holds the node. Example: a node in both isis_l2_nodes and
// isis_l1_nodes gives "l2".
const char* first_level_holding(const Topology& topo, const std::array<TableRef, 3>& order,
                                const std::string& node_id) {
  for (const auto& [table, level] : order) {
    if ((topo.*table).count(node_id) != 0) return level;
  }
  return nullptr;
}

const std::string* mapped_system_id(const Topology& topo, const std::string& router_id) {
  auto it = topo.isis_rid_sysid_mappings.find(router_id);
  return it == topo.isis_rid_sysid_mappings.end() ? nullptr : &it->second;
}

// The mapping alone decides the protocol. A mapped router id whose system id is in no IS-IS table
// gives absent and is never tried in the OSPF tables.
std::optional<HeadendStruct> locate(const Topology& topo, const std::string& router_id) {
  if (const std::string* system_id = mapped_system_id(topo, router_id)) {
    const char* level = first_level_holding(topo, kIsisOrder, *system_id);
    if (level == nullptr) return std::nullopt;
    return HeadendStruct{*system_id, "isis", level};
  }
  const char* level = first_level_holding(topo, kOspfOrder, router_id);
  if (level == nullptr) return std::nullopt;
  return HeadendStruct{router_id, "ospf", level};
}

}  // namespace

std::optional<HeadendStruct> get_node_by_router_id(const std::string& router_id, i32 topology_id,
                                                   const TopologyDatabase& db) {
  const Topology* topo = node_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  return locate(*topo, router_id);
}

std::optional<std::string> get_node_level_by_router_id(const std::string& node_id,
                                                       const std::string& protocol, i32 topology_id,
                                                       const TopologyDatabase& db) {
  const Topology* topo = node_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  const char* level =
      first_level_holding(*topo, protocol == "isis" ? kIsisOrder : kOspfOrder, node_id);
  if (level == nullptr) return std::nullopt;
  return std::string(level);
}

std::optional<NodeAndTopology> get_node_and_topology_by_router_id(const std::string& router_id,
                                                                  const TopologyDatabase& db) {
  // Walks the database in its own iteration order and stops at the first topology where locate
  // succeeds. Later topologies that hold the same router are not consulted.
  for (const auto& [topology_id, topo] : db) {
    if (auto node = locate(topo, router_id)) return NodeAndTopology{std::move(*node), topology_id};
  }
  return std::nullopt;
}

std::optional<LevelNode> get_specific_level_node_by_router_id(const std::string& router_id,
                                                              const std::string& protocol,
                                                              i32 topology_id,
                                                              const std::string& requested_level,
                                                              const TopologyDatabase& db) {
  const Topology* topo = node_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  // The mapping is consulted only for "isis". For any other protocol, and for an IS-IS router id
  // with no mapping, the checks below read the OSPF tables with the raw router id.
  const std::string* system_id = protocol == "isis" ? mapped_system_id(*topo, router_id) : nullptr;
  if (system_id != nullptr) {
    const std::string& s = *system_id;
    // An l1_l2 node answers any requested level. An l2 node answers only "l2"; an l1 node answers
    // "l1" or "l1_l2". Example: a node held only in isis_l1_nodes, asked for "l2", gives absent.
    if (topo->isis_l1_l2_nodes.count(s) != 0) return LevelNode{s, "l1_l2"};
    if (topo->isis_l2_nodes.count(s) != 0 && requested_level == "l2") return LevelNode{s, "l2"};
    if (topo->isis_l1_nodes.count(s) != 0 &&
        (requested_level == "l1" || requested_level == "l1_l2")) {
      return LevelNode{s, "l1"};
    }
    return std::nullopt;
  }
  const std::string& r = router_id;
  // The ABR table is checked first, so an ABR answers any request. area_0 answers only "area_0";
  // area_non_0 answers "area_non_0" or "abr".
  if (topo->ospf_abr_nodes.count(r) != 0) return LevelNode{r, "abr"};
  if (topo->ospf_area_0_nodes.count(r) != 0 && requested_level == "area_0") {
    return LevelNode{r, "area_0"};
  }
  if (topo->ospf_area_non_0_nodes.count(r) != 0 &&
      (requested_level == "area_non_0" || requested_level == "abr")) {
    return LevelNode{r, "area_non_0"};
  }
  return std::nullopt;
}

std::optional<std::string> get_bgp_router_id_by_system_id(const std::string& system_id,
                                                          i32 topology_id,
                                                          const TopologyDatabase& db) {
  const Topology* topo = node_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  // With an active cache, the reverse map built for this topology answers. Without one, a linear
  // scan returns the first router id mapped to the system id, in the iteration order of the
  // mapping.
  if (TopologyIndexCache* cache = TopologyIndexCache::active()) {
    const auto& reverse = cache->get(topology_id, *topo).router_id_by_system_id;
    auto it = reverse.find(system_id);
    if (it == reverse.end()) return std::nullopt;
    return it->second;
  }
  for (const auto& [router_id, mapped] : topo->isis_rid_sysid_mappings) {
    if (mapped == system_id) return router_id;
  }
  return std::nullopt;
}

bool check_if_same_area_id(const std::string& node_a, const std::string& node_b,
                           const std::string& protocol, i32 topology_id,
                           const TopologyDatabase& db) {
  const Topology* topo = node_topology(topology_id, db);
  if (topo == nullptr) return false;
  if (protocol == "isis") {
    // Null when the node is not in isis_l1_nodes or has no attributes. Nodes held only at l2 or
    // l1_l2 therefore never match.
    auto area = [topo](const std::string& id) -> const std::optional<std::string>* {
      auto it = topo->isis_l1_nodes.find(id);
      if (it == topo->isis_l1_nodes.end() || !it->second.bgp_ls_attributes) return nullptr;
      return &it->second.bgp_ls_attributes->isis_area_id;
    };
    const auto* a = area(node_a);
    const auto* b = area(node_b);
    // Both area ids must be present and equal, so two nodes that both lack an id give false.
    return a != nullptr && b != nullptr && a->has_value() && b->has_value() && **a == **b;
  }
  if (protocol == "ospf") {
    auto area = [topo](const std::string& id) -> const std::optional<std::string>* {
      auto it = topo->ospf_area_non_0_nodes.find(id);
      if (it == topo->ospf_area_non_0_nodes.end()) return nullptr;
      return &it->second.ospf_area_id;
    };
    const auto* a = area(node_a);
    const auto* b = area(node_b);
    return a != nullptr && b != nullptr && a->has_value() && b->has_value() && **a == **b;
  }
  // Protocol words other than "isis" and "ospf" give false.
  return false;
}

bool check_level_change(const std::string& protocol, const std::string& from_level,
                        const std::string& to_level) {
  // Within each protocol the first word is one side of the boundary, the other two the other.
  std::array<const char*, 3> words{};
  if (protocol == "isis") {
    words = {"l1", "l2", "l1_l2"};
  } else if (protocol == "ospf") {
    words = {"area_non_0", "area_0", "abr"};
  } else {
    // An unknown protocol returns true before either level word is examined.
    return true;
  }
  // Maps a word to side 0 or 1, or to -1 when unknown. Examples: isis "l1" to "l1_l2" is 0 against
  // 1, so true; "l2" to "l1_l2" is 1 against 1, so false; an unknown word gives false.
  auto side = [&words](const std::string& w) -> int {
    if (w == words[0]) return 0;
    if (w == words[1] || w == words[2]) return 1;
    return -1;
  };
  const int from = side(from_level);
  const int to = side(to_level);
  return from >= 0 && to >= 0 && from != to;
}

}  // namespace qv
