// A multi-topology router that is mapped in the far topology but has no node record there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/multi_topology_fixture.h"

namespace {

using namespace qv;
using namespace qv::mt_test;

std::string sys(int n) { return "0000.0000.000" + std::to_string(n) + ".00"; }
std::string rid(int n) { return "192.0.2." + std::to_string(n); }

// Topology 1: the square R1-R2-R4, R1-R3-R4. Topology 2: R4-R5, R4 listed in topology 2 only
// through `r4_node_in_2`; its router id mapping and prefix are there either way.
struct Square {
  calc_test::Fixture f;
  PolicyCalculation result;

  Square(bool r4_node_in_2, std::vector<ExplicitPathIndex> hops) {
    Topology& t1 = f.topologies[1];
    for (int n = 1; n <= 4; ++n) router(t1, sys(n), rid(n), n);
    for (auto [a, b] : {std::pair{1, 2}, {1, 3}, {2, 4}, {3, 4}}) {
      connect(t1.isis_links, sys(a), sys(b));
    }
    Topology& t2 = f.topologies[2];
    router(t2, sys(4), rid(4), 24);
    if (!r4_node_in_2) t2.isis_l2_nodes.erase(sys(4));
    router(t2, sys(5), rid(5), 25);
    connect(t2.isis_links, sys(4), sys(5));
    f.mt_nodes[rid(4)] = {2};

    Policy p;
    p.valid_config = true;
    p.headend = rid(1);
    p.topology_id = 1;
    p.endpoint = rid(5);
    p.install_protocol = "srte";
    p.setup_priority = 7;
    p.hold_priority = 7;
    p.srte_distinguisher = 1;
    p.color = 100;
    CandidatePath cp = explicit_path(std::move(hops));
    cp.valid_config = true;
    cp.path_preference = 100;
    p.candidate_paths = std::vector{cp};
    f.policies["P"] = p;
    CalcContext ctx = f.ctx();
    result = calculate_policy("P", f.policies, ctx, false);
  }

  std::string reason() const {
    return f.policies.at("P").candidate_paths->front().reason_failed.value_or("");
  }
};

TEST(MultiTopologySquare, FarNodeRecordDecides) {
  struct Row {
    std::string name;
    bool r4_node_in_2;
    std::vector<ExplicitPathIndex> hops;
    bool success;
    std::string reason;
  };
  const std::string failed = "Failed to discover explicit path for a multi-topology policy";
  const Row rows[] = {
      // Without a node in topology 2 the router id does not locate R4 there, so the walk
      // cannot cross and the hops run out.
      {"one hop, no node", false, {hop(1, "loose", rid(4))}, false, failed},
      {"two hops, no node",
       false,
       {hop(1, "loose", rid(4)), hop(2, "loose", rid(5))},
       false,
       failed},
      {"one hop", true, {hop(1, "loose", rid(4))}, true, ""},
      {"two hops", true, {hop(1, "loose", rid(4)), hop(2, "loose", rid(5))}, true, ""},
  };
  for (const Row& row : rows) {
    Square run(row.r4_node_in_2, row.hops);
    EXPECT_EQ(run.result.success, row.success) << row.name << ": " << run.reason();
    if (!row.success) {
      EXPECT_EQ(run.reason(), row.reason) << row.name;
    }
  }
}

}  // namespace
