// The shared drawn topologies are what their drawings say, as the shortest-path runs see them.

#include "support/micro_topologies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path/spf.h"
#include "support/builders.h"

namespace {

using namespace qv;

// One expectation for a drawn topology: the least cost from one node to another at a given
// protocol and level, and how many equal-cost predecessors the far node has.
struct Reach {
  const char* name;
  TopologyDatabase db;
  const char* from;
  const char* to;
  const char* protocol;
  const char* level;
  i32 distance;
  std::size_t predecessors;  // at the far end
};

TEST(MicroTopologies, DistancesAndEqualCostPredecessors) {
  const std::vector<Reach> cases = {
      {"equal-cost square", test::equal_cost_square(), "A", "D", "isis", "l2", 20, 2},
      {"parallel links", test::parallel_links(), "A", "C", "isis", "l2", 15, 1},
      {"IS-IS LAN through the pseudonode", test::isis_lan(), "0000.0000.0001.00",
       "0000.0000.0003.00", "isis", "l2", 10, 1},
      {"level-1 side of the border", test::level_border(), "L1a", "X", "isis", "l1", 10, 1},
      {"OSPF backbone side of the border", test::ospf_area_border(), "R", "Z", "ospf", "area_0", 10,
       1},
      {"egress router", test::egress_router().db, "H", "E", "isis", "l2", 10, 1},
  };
  for (const Reach& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadendStruct headend{c.from, c.protocol, c.level};
    const EndpointDict target = test::node_endpoint(c.to, c.protocol, c.level, 1);
    // A plain shortest-path run in topology 1 with no candidate path. Both maps must be present
    // and must hold the target.
    SpfResult r =
        shortest_path(headend, target, 1, c.db, nullptr, {}, {}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.distances && r.prev);
    ASSERT_TRUE(r.distances->count(c.to) && r.prev->count(c.to));
    EXPECT_EQ(r.distances->at(c.to), c.distance);
    EXPECT_EQ(r.prev->at(c.to).size(), c.predecessors);
  }
}

TEST(MicroTopologies, EgressRouterHoldsTwoGroupedPeers) {
  const test::EgressFixture f = test::egress_router();
  const auto& peers = f.epe.configured_egress_nodes.at("192.0.2.5");
  ASSERT_EQ(peers.size(), 2u);
  for (const auto& p : peers) EXPECT_EQ(p.bandwidth_group, 4);
  EXPECT_EQ(*f.epe.ls_links.at("192.0.2.5")[1].get_neighbor_ip("ipv4"), "198.51.100.2");
}

}  // namespace
