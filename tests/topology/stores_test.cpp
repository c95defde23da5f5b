/*
 * Tests the Topology tables and the other stores. A new Topology is all_empty, and any single
 * entry in any one of its eleven tables makes it non-empty. Tables are looked up by exact database
 * name through node_table, link_table and prefix_table, in both const and non-const forms. New
 * EpeTopology and SpfCache values start empty.
 */
#include "topology/stores.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using qv::Topology;

TEST(Topology, NewIsAllEmpty) { EXPECT_TRUE(Topology{}.all_empty()); }

// One entry in any one table keeps the topology; an entry holding an empty list counts.
TEST(Topology, AnyEntryMakesItNotEmpty) {
  // operator[] inserts a default-valued entry, so one call is enough to put a key in the table.
  // The mapping table holds plain strings, so it is assigned directly.
  const std::function<void(Topology&)> fills[] = {
      [](Topology& t) { t.isis_l1_nodes["n"]; },
      [](Topology& t) { t.isis_l2_nodes["n"]; },
      [](Topology& t) { t.isis_l1_l2_nodes["n"]; },
      [](Topology& t) { t.isis_links["n"]; },
      [](Topology& t) { t.isis_rid_sysid_mappings["192.0.2.1"] = "0000.0000.0001"; },
      [](Topology& t) { t.isis_prefixes["192.0.2.1/32"]; },
      [](Topology& t) { t.ospf_area_0_nodes["n"]; },
      [](Topology& t) { t.ospf_area_non_0_nodes["n"]; },
      [](Topology& t) { t.ospf_abr_nodes["n"]; },
      [](Topology& t) { t.ospf_links["n"]; },
      [](Topology& t) { t.ospf_prefixes["p"]; },
  };
  int index = 0;
  for (const auto& fill : fills) {
    Topology t;
    fill(t);
    EXPECT_FALSE(t.all_empty()) << "table " << index;
    ++index;
  }
}

// Each lookup hands back the address of the member itself, the same through const and non-const
// access. A name of another kind of table yields nullptr.
TEST(Topology, TablesByDatabaseName) {
  Topology t;
  const Topology& ct = t;
  struct NodeCase {
    const char* name;
    qv::NodeTable* table;
  };
  const NodeCase nodes[] = {
      {"isis_l1_nodes", &t.isis_l1_nodes},
      {"isis_l2_nodes", &t.isis_l2_nodes},
      {"isis_l1_l2_nodes", &t.isis_l1_l2_nodes},
      {"ospf_area_0_nodes", &t.ospf_area_0_nodes},
      {"ospf_area_non_0_nodes", &t.ospf_area_non_0_nodes},
      {"ospf_abr_nodes", &t.ospf_abr_nodes},
  };
  for (const auto& c : nodes) {
    EXPECT_EQ(qv::node_table(t, c.name), c.table) << c.name;
    EXPECT_EQ(qv::node_table(ct, c.name), c.table) << c.name;
    EXPECT_EQ(qv::link_table(t, c.name), nullptr) << c.name;
    EXPECT_EQ(qv::prefix_table(t, c.name), nullptr) << c.name;
  }
  EXPECT_EQ(qv::link_table(t, "isis_links"), &t.isis_links);
  EXPECT_EQ(qv::link_table(ct, "ospf_links"), &t.ospf_links);
  EXPECT_EQ(qv::prefix_table(t, "isis_prefixes"), &t.isis_prefixes);
  EXPECT_EQ(qv::prefix_table(ct, "ospf_prefixes"), &t.ospf_prefixes);
  // Only exact names match: another case, a trailing space, the empty name, an EPE table and the
  // mapping table all find no node, link or prefix table.
  const char* const unknown[] = {"isis_rid_sysid_mappings", "ISIS_L1_NODES", "isis_l1_nodes ",
                                 "ls_links", ""};
  for (const char* name : unknown) {
    EXPECT_EQ(qv::node_table(t, name), nullptr) << name;
    EXPECT_EQ(qv::link_table(t, name), nullptr) << name;
    EXPECT_EQ(qv::prefix_table(t, name), nullptr) << name;
  }
}

// Keys are compared exactly, so names that differ only in case are two entries.
TEST(Topology, KeysDifferingInCaseAreDistinct) {
  Topology t;
  t.ospf_links["a.b"];
  t.ospf_links["A.B"];
  EXPECT_EQ(t.ospf_links.size(), 2u);
}

// Default construction leaves every table empty, no cached run and a hit count of zero.
TEST(Stores, NewEpeTopologyAndSpfCacheAreEmpty) {
  qv::EpeTopology epe;
  EXPECT_TRUE(epe.configured_egress_nodes.empty() && epe.ls_links.empty() && epe.lu_links.empty());
  qv::SpfCache cache;
  EXPECT_TRUE(cache.protocol.empty() && cache.level.empty());
  EXPECT_EQ(cache.run, nullptr);
  EXPECT_EQ(cache.hits, 0u);
}

}  // namespace
