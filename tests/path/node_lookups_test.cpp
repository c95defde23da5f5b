/*
 * Tests the router-id and system-id lookups over the IS-IS and OSPF node tables of a topology
 * database, mostly built from one mixed topology. An IS-IS router id is first turned into a system
 * id through isis_rid_sysid_mappings. Once an id is mapped, the OSPF tables are not consulted,
 * even when the system id is in no IS-IS table. Unmapped ids fall through to the OSPF tables,
 * which are keyed by router id. Further cases cover the search across topology ids, the area
 * comparison and which level pairs count as a level change.
 */
#include "path/node_lookups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "path/topology_index.h"

namespace {

using qv::check_if_same_area_id;
using qv::check_level_change;
using qv::HeadendStruct;
using qv::LevelNode;
using qv::Node;
using qv::NodeAndTopology;
using qv::NodeBgpLsAttributes;
using qv::Topology;
using qv::TopologyDatabase;

const std::string kSys1 = "0000.0000.0001";  // l1_l2 and l2
const std::string kSys2 = "0000.0000.0002";  // l2 only
const std::string kSys3 = "0000.0000.0003";  // l1 only

// One topology holding every kind of node:
//   IS-IS: 1.1.1.1 -> sys1 (l1_l2 and l2), 2.2.2.2 -> sys2 (l2), 3.3.3.3 -> sys3 (l1),
//          9.9.9.9 -> a system id no IS-IS table holds (but an OSPF table holds 9.9.9.9);
//   OSPF:  10.0.0.1 (abr and area_0), 10.0.0.2 (area_0), 10.0.0.3 (area_non_0).
Topology mixed_topology() {
  Topology t;
  t.isis_rid_sysid_mappings = {
      {"1.1.1.1", kSys1}, {"2.2.2.2", kSys2}, {"3.3.3.3", kSys3}, {"9.9.9.9", "0000.0000.0009"}};
  t.isis_l1_l2_nodes[kSys1] = Node{};
  t.isis_l2_nodes[kSys1] = Node{};
  t.isis_l2_nodes[kSys2] = Node{};
  t.isis_l1_nodes[kSys3] = Node{};
  t.ospf_abr_nodes["10.0.0.1"] = Node{};
  t.ospf_area_0_nodes["10.0.0.1"] = Node{};
  t.ospf_area_0_nodes["10.0.0.2"] = Node{};
  t.ospf_area_non_0_nodes["10.0.0.3"] = Node{};
  t.ospf_area_non_0_nodes["9.9.9.9"] = Node{};
  return t;
}

TEST(NodeLookups, GetNodeByRouterId) {
  TopologyDatabase db{{1, mixed_topology()}};
  struct Case {
    std::string router_id;
    std::optional<HeadendStruct> expected;
  };
  const Case cases[] = {
      {"1.1.1.1", HeadendStruct{kSys1, "isis", "l1_l2"}},
      {"2.2.2.2", HeadendStruct{kSys2, "isis", "l2"}},
      {"3.3.3.3", HeadendStruct{kSys3, "isis", "l1"}},
      {"9.9.9.9", std::nullopt},  // mapped: the OSPF tables are not tried
      {kSys3, std::nullopt},      // IS-IS tables are keyed by system id, not router id
      {"10.0.0.1", HeadendStruct{"10.0.0.1", "ospf", "abr"}},
      {"10.0.0.2", HeadendStruct{"10.0.0.2", "ospf", "area_0"}},
      {"10.0.0.3", HeadendStruct{"10.0.0.3", "ospf", "area_non_0"}},
      {"10.0.0.4", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::get_node_by_router_id(c.router_id, 1, db), c.expected) << c.router_id;
  }
  // Topology 2 does not exist, so even a mapped id gives nothing.
  EXPECT_EQ(qv::get_node_by_router_id("1.1.1.1", 2, db), std::nullopt);
}

TEST(NodeLookups, GetNodeLevelTakesTheTableKey) {
  TopologyDatabase db{{1, mixed_topology()}};
  struct Case {
    std::string node_id;
    std::string protocol;
    std::optional<std::string> expected;
  };
  // The lookup takes a table key, so a router id fails for IS-IS. Any protocol other than exactly
  // isis reads the OSPF tables.
  const Case cases[] = {
      {kSys1, "isis", "l1_l2"},
      {kSys2, "isis", "l2"},
      {kSys3, "isis", "l1"},
      {"1.1.1.1", "isis", std::nullopt},
      {"10.0.0.1", "ospf", "abr"},
      {"10.0.0.2", "bgp", "area_0"},
      {"10.0.0.3", "ISIS", "area_non_0"},  // only exactly "isis" reads the IS-IS tables
      {kSys1, "ospf", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::get_node_level_by_router_id(c.node_id, c.protocol, 1, db), c.expected)
        << c.node_id << " " << c.protocol;
  }
  EXPECT_EQ(qv::get_node_level_by_router_id(kSys1, "isis", 5, db), std::nullopt);
}

TEST(NodeLookups, GetNodeAndTopologySearchesTopologiesInAscendingOrder) {
  Topology ospf_only;
  ospf_only.ospf_area_0_nodes["9.9.9.9"] = Node{};
  Topology other;
  other.ospf_abr_nodes["9.9.9.9"] = Node{};
  // Topology 1 maps 9.9.9.9 to a missing system id, so the search moves on.
  TopologyDatabase db{{7, other}, {3, ospf_only}, {1, mixed_topology()}};
  EXPECT_EQ(qv::get_node_and_topology_by_router_id("9.9.9.9", db),
            (NodeAndTopology{HeadendStruct{"9.9.9.9", "ospf", "area_0"}, 3}));
  EXPECT_EQ(qv::get_node_and_topology_by_router_id("2.2.2.2", db),
            (NodeAndTopology{HeadendStruct{kSys2, "isis", "l2"}, 1}));
  EXPECT_EQ(qv::get_node_and_topology_by_router_id("8.8.8.8", db), std::nullopt);
  // An empty database answers nothing.
  EXPECT_EQ(qv::get_node_and_topology_by_router_id("9.9.9.9", TopologyDatabase{}), std::nullopt);
}

TEST(NodeLookups, GetSpecificLevelNode) {
  // Topology 2 is the same topology without the IS-IS mappings.
  Topology no_mappings = mixed_topology();
  no_mappings.isis_rid_sysid_mappings.clear();
  TopologyDatabase db{{1, mixed_topology()}, {2, no_mappings}};
  struct Case {
    std::string router_id;
    std::string protocol;
    std::string level;
    std::optional<LevelNode> expected;
    qv::i32 topology_id = 1;
  };
  const Case cases[] = {
      {"1.1.1.1", "isis", "l1", LevelNode{kSys1, "l1_l2"}},
      {"1.1.1.1", "isis", "nonsense", LevelNode{kSys1, "l1_l2"}},
      {"2.2.2.2", "isis", "l2", LevelNode{kSys2, "l2"}},
      {"2.2.2.2", "isis", "l1_l2", std::nullopt},
      {"2.2.2.2", "isis", "l1", std::nullopt},
      {"3.3.3.3", "isis", "l1", LevelNode{kSys3, "l1"}},
      {"3.3.3.3", "isis", "l1_l2", LevelNode{kSys3, "l1"}},
      {"3.3.3.3", "isis", "l2", std::nullopt},
      // Mapped: only the IS-IS rows apply, even though an OSPF table holds the router id.
      {"9.9.9.9", "isis", "area_non_0", std::nullopt},
      // Unmapped with "isis": the OSPF rows apply with the router id.
      {"10.0.0.2", "isis", "area_0", LevelNode{"10.0.0.2", "area_0"}},
      {"10.0.0.2", "isis", "area_0", LevelNode{"10.0.0.2", "area_0"}, 2},
      {"2.2.2.2", "isis", "l2", std::nullopt, 2},
      {"10.0.0.1", "ospf", "l1", LevelNode{"10.0.0.1", "abr"}},
      {"10.0.0.2", "ospf", "area_0", LevelNode{"10.0.0.2", "area_0"}},
      {"10.0.0.2", "ospf", "abr", std::nullopt},
      {"10.0.0.3", "ospf", "area_non_0", LevelNode{"10.0.0.3", "area_non_0"}},
      {"10.0.0.3", "ospf", "abr", LevelNode{"10.0.0.3", "area_non_0"}},
      {"10.0.0.3", "ospf", "area_0", std::nullopt},
      {"10.0.0.2", "bgp", "area_0", LevelNode{"10.0.0.2", "area_0"}},
      {"10.0.0.2", "ospf", "area_0", std::nullopt, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::get_specific_level_node_by_router_id(c.router_id, c.protocol, c.topology_id,
                                                       c.level, db),
              c.expected)
        << c.router_id << " " << c.protocol << " " << c.level << " in " << c.topology_id;
  }
}

TEST(NodeLookups, RouterIdBySystemIdAnswersTheSmallestRouterId) {
  Topology t = mixed_topology();
  t.isis_rid_sysid_mappings["1.0.0.9"] = kSys1;
  t.isis_rid_sysid_mappings["7.7.7.7"] = kSys1;
  TopologyDatabase db{{1, t}};
  for (bool indexed : {false, true}) {
    std::optional<qv::TopologyIndexCache> cache;
    if (indexed) cache.emplace();
    EXPECT_EQ(qv::get_bgp_router_id_by_system_id(kSys1, 1, db), "1.0.0.9");
    EXPECT_EQ(qv::get_bgp_router_id_by_system_id(kSys3, 1, db), "3.3.3.3");
    EXPECT_EQ(qv::get_bgp_router_id_by_system_id("0000.0000.0042", 1, db), std::nullopt);
    EXPECT_EQ(qv::get_bgp_router_id_by_system_id(kSys1, 2, db), std::nullopt);
  }
}

// IS-IS area ids are read from the BGP-LS attributes.
Node with_isis_area(std::optional<std::string> area) {
  Node n;
  n.bgp_ls_attributes = NodeBgpLsAttributes{};
  n.bgp_ls_attributes->isis_area_id = std::move(area);
  return n;
}

// OSPF area ids are read from the node's own field.
Node with_ospf_area(std::optional<std::string> area) {
  Node n;
  n.ospf_area_id = std::move(area);
  return n;
}

TEST(NodeLookups, SameAreaOnlyWithinLevel1OrNonBackbone) {
  Topology t;
  t.isis_l1_nodes["A"] = with_isis_area("49.0001");
  t.isis_l1_nodes["B"] = with_isis_area("49.0001");
  t.isis_l1_nodes["C"] = with_isis_area("49.0002");
  t.isis_l1_nodes["D"] = with_isis_area(std::nullopt);
  t.isis_l1_nodes["E"] = Node{};
  t.isis_l2_nodes["F"] = with_isis_area("49.0001");
  t.isis_l1_l2_nodes["G"] = with_isis_area("49.0001");
  t.ospf_area_non_0_nodes["a"] = with_ospf_area("0.0.0.1");
  t.ospf_area_non_0_nodes["b"] = with_ospf_area("0.0.0.1");
  t.ospf_area_non_0_nodes["c"] = with_ospf_area(std::nullopt);
  t.ospf_area_0_nodes["d"] = with_ospf_area("0.0.0.1");
  t.ospf_abr_nodes["e"] = with_ospf_area("0.0.0.1");
  TopologyDatabase db{{1, t}};
  struct Case {
    std::string a, b, protocol;
    bool expected;
  };
  // Only two l1 nodes, or two area_non_0 nodes, with equal present ids match. A missing id never
  // matches, even itself (D with D), and a node without attributes fails too. l2 and l1_l2 nodes,
  // area_0 and ABR nodes, and IS-IS nodes asked under ospf never match, even with equal ids. bgp
  // answers false even for a and b.
  const Case cases[] = {
      {"A", "B", "isis", true},  {"A", "C", "isis", false}, {"A", "D", "isis", false},
      {"D", "D", "isis", false}, {"A", "E", "isis", false}, {"A", "F", "isis", false},
      {"G", "F", "isis", false}, {"A", "B", "ospf", false}, {"a", "b", "ospf", true},
      {"a", "c", "ospf", false}, {"d", "e", "ospf", false}, {"a", "d", "ospf", false},
      {"a", "b", "bgp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_if_same_area_id(c.a, c.b, c.protocol, 1, db), c.expected)
        << c.a << " " << c.b << " " << c.protocol;
  }
  // Topology 2 is missing, so the answer is false.
  EXPECT_FALSE(check_if_same_area_id("A", "B", "isis", 2, db));
}

TEST(NodeLookups, LevelChange) {
  struct Case {
    std::string protocol, from, to;
    bool expected;
  };
  // For IS-IS, a change means entering or leaving l1: l1 against l2 or l1_l2, in either direction,
  // is true, while l2 and l1_l2 count as one level. For OSPF the same holds for area_non_0 against
  // area_0 or abr. Names match exactly (L1 fails), and unknown names give false. Any protocol
  // other than isis or ospf, even the empty one, answers true even for equal levels.
  const Case cases[] = {
      {"isis", "l1", "l1", false},
      {"isis", "l1", "l2", true},
      {"isis", "l1", "l1_l2", true},
      {"isis", "l2", "l1", true},
      {"isis", "l2", "l2", false},
      {"isis", "l2", "l1_l2", false},
      {"isis", "l1_l2", "l1", true},
      {"isis", "l1_l2", "l2", false},
      {"isis", "l1_l2", "l1_l2", false},
      {"isis", "l1", "area_0", false},
      {"isis", "L1", "l2", false},
      {"ospf", "area_non_0", "area_non_0", false},
      {"ospf", "area_non_0", "area_0", true},
      {"ospf", "area_non_0", "abr", true},
      {"ospf", "area_0", "area_non_0", true},
      {"ospf", "area_0", "area_0", false},
      {"ospf", "area_0", "abr", false},
      {"ospf", "abr", "area_non_0", true},
      {"ospf", "abr", "area_0", false},
      {"ospf", "abr", "abr", false},
      {"ospf", "l1", "l2", false},
      {"bgp", "l1", "l1", true},
      {"", "x", "y", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_level_change(c.protocol, c.from, c.to), c.expected)
        << c.protocol << " " << c.from << " -> " << c.to;
  }
}

}  // namespace
