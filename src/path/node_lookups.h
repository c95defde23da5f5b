#pragma once

// Locating IGP nodes in the topology database: the table that holds a router, its node id,
// protocol word ("isis"/"ospf") and level word ("l1", "l2", "l1_l2", "area_0", "area_non_0",
// "abr"). Router ids key the OSPF node tables and isis_rid_sysid_mappings; IS-IS node tables are
// keyed by system id. A topology id missing from the database answers absent (or false).

#include <optional>
#include <string>

#include "common/ints.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// A node located in one topology of the database.
struct NodeAndTopology {
  HeadendStruct node;
  i32 topology_id = 0;
  bool operator==(const NodeAndTopology&) const = default;
};

// A node located at one requested level: its node id and the level word of its table.
struct LevelNode {
  std::string node_id;
  std::string level;
  bool operator==(const LevelNode&) const = default;
};

// A mapped router id is looked up as IS-IS only (l1_l2, l2, l1); an unmapped one in the OSPF
// tables (abr, area_0, area_non_0).
std::optional<HeadendStruct> get_node_by_router_id(const std::string& router_id, i32 topology_id,
                                                   const TopologyDatabase& db);

// `node_id` as the node tables hold it (no router-id translation). Protocol exactly "isis" reads
// the IS-IS tables, any other word the OSPF ones.
std::optional<std::string> get_node_level_by_router_id(const std::string& node_id,
                                                       const std::string& protocol, i32 topology_id,
                                                       const TopologyDatabase& db);

// get_node_by_router_id over every topology in ascending topology id; the first that locates the
// router answers.
std::optional<NodeAndTopology> get_node_and_topology_by_router_id(const std::string& router_id,
                                                                  const TopologyDatabase& db);

// The node at the requested level or area class. An l1_l2 (abr) node answers any request; a
// level-1 (non-backbone) node also answers a request for "l1_l2" ("abr") with its own word.
std::optional<LevelNode> get_specific_level_node_by_router_id(const std::string& router_id,
                                                              const std::string& protocol,
                                                              i32 topology_id,
                                                              const std::string& requested_level,
                                                              const TopologyDatabase& db);

// The router id mapped to the system id; of several, the smallest.
std::optional<std::string> get_bgp_router_id_by_system_id(const std::string& system_id,
                                                          i32 topology_id,
                                                          const TopologyDatabase& db);

// Both nodes in isis_l1_nodes with equal isis_area_id ("isis"), or both in
// ospf_area_non_0_nodes with equal ospf_area_id ("ospf").
bool check_if_same_area_id(const std::string& node_a, const std::string& node_b,
                           const std::string& protocol, i32 topology_id,
                           const TopologyDatabase& db);

// Whether a step between the two level words crosses an IS-IS level or the OSPF backbone
// boundary. Any protocol other than "isis" and "ospf" counts as a crossing.
bool check_level_change(const std::string& protocol, const std::string& from_level,
                        const std::string& to_level);

}  // namespace qv
