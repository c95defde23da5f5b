/*
 * Checks how SRGB, SRLB and MSD values are read from a topology database's node tables, by
 * protocol, topology id and level. For IS-IS, block lookups try the level-2 table before level 1.
 * For OSPF and other protocols they read the area-0 and non-backbone tables but not the ABR table,
 * and the l1_l2 table is never used. A node entry without attributes still decides the answer. MSD
 * reads only the one table named by the level, and an unknown topology id yields empty answers.
 */
#include "path/node_attributes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using qv::i32;
using qv::Node;
using qv::NodeBgpLsAttributes;
using qv::Topology;
using qv::TopologyDatabase;
using Block = std::pair<std::optional<i32>, std::optional<i32>>;

Node node(std::optional<i32> base, std::optional<i32> range, std::optional<i32> msd = 10) {
  Node n;
  n.bgp_ls_attributes = NodeBgpLsAttributes{};
  n.bgp_ls_attributes->srgb_base = base;
  n.bgp_ls_attributes->srgb_range = range;
  // The SRLB base is one above the SRGB base, with the same range, so the SRLB expectation below
  // can be derived from the SRGB one.
  n.bgp_ls_attributes->srlb_base = base ? std::optional<i32>(*base + 1) : std::nullopt;
  n.bgp_ls_attributes->srlb_range = range;
  n.bgp_ls_attributes->msd = msd;
  return n;
}

TEST(NodeAttributes, BlocksComeFromTheBackboneTableFirst) {
  Topology t;
  t.isis_l2_nodes["both"] = node(16000, 8000);
  t.isis_l1_nodes["both"] = node(20000, 1000);
  t.isis_l1_nodes["l1"] = node(20000, std::nullopt);
  t.isis_l2_nodes["bare"] = Node{};  // decides, though the l1 copy has a block
  t.isis_l1_nodes["bare"] = node(20000, 1000);
  // The l1_l2 table is not read for blocks, so this node answers empty.
  t.isis_l1_l2_nodes["l1l2"] = node(16000, 8000);
  t.ospf_area_0_nodes["a0"] = node(16000, 8000);
  t.ospf_area_non_0_nodes["n0"] = node(30000, 100);
  t.ospf_abr_nodes["abr"] = node(16000, 8000);
  TopologyDatabase db{{1, t}};
  struct Case {
    std::string node_id, protocol;
    Block srgb;
  };
  const Case cases[] = {
      {"both", "isis", {16000, 8000}},
      {"l1", "isis", {20000, std::nullopt}},
      {"bare", "isis", {}},
      {"l1l2", "isis", {}},
      {"a0", "ospf", {16000, 8000}},
      {"n0", "bgp", {30000, 100}},
      {"abr", "ospf", {}},
      {"a0", "isis", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::get_node_srgb(c.node_id, c.protocol, 1, db), c.srgb) << c.node_id;
    Block srlb = c.srgb;
    // For example, {16000, 8000} becomes {16001, 8000}, and an empty base stays empty.
    if (srlb.first) ++*srlb.first;
    EXPECT_EQ(qv::get_node_srlb(c.node_id, c.protocol, 1, db), srlb) << c.node_id;
  }
  EXPECT_EQ(qv::get_node_srgb("both", "isis", 2, db), Block{});
  EXPECT_EQ(qv::get_node_srlb("both", "isis", 2, db), Block{});
}

TEST(NodeAttributes, MsdReadsTheOneTableOfTheLevel) {
  Topology t;
  t.isis_l2_nodes["s"] = node(16000, 8000, 7);
  // The same node has a different MSD in each table, so each level case shows which table it
  // reads.
  t.isis_l1_l2_nodes["s"] = node(16000, 8000, 9);
  t.isis_l1_nodes["nomsd"] = node(16000, 8000, std::nullopt);
  t.isis_l1_nodes["bare"] = Node{};
  t.ospf_abr_nodes["r"] = node(16000, 8000, 5);
  TopologyDatabase db{{1, t}};
  struct Case {
    std::string node_id, protocol, level;
    std::optional<i32> msd;
  };
  const Case cases[] = {
      {"s", "isis", "l2", 7},
      {"s", "isis", "l1_l2", 9},
      {"s", "isis", "l1", std::nullopt},
      {"s", "isis", "area_0", std::nullopt},
      {"nomsd", "isis", "l1", std::nullopt},
      {"bare", "isis", "l1", std::nullopt},
      {"r", "ospf", "abr", 5},
      {"r", "bgp", "abr", 5},
      {"r", "ospf", "area_0", std::nullopt},
      {"r", "ospf", "l2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::get_node_msd(c.node_id, c.protocol, 1, c.level, db), c.msd)
        << c.node_id << " " << c.protocol << " " << c.level;
  }
  EXPECT_EQ(qv::get_node_msd("s", "isis", 3, "l2", db), std::nullopt);
}

}  // namespace
