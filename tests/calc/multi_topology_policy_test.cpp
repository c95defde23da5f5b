// Explicit policies whose endpoint lies outside the headend's topology, calculated end to end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/multi_topology_fixture.h"

namespace {

using namespace qv;
using namespace qv::mt_test;

// Runs calculate_policy in the constructor for one explicit policy "P" in topology 1, with one
// candidate path, on a calc fixture filled from a fresh Network. The outcome is kept in result and
// in the stored policy, which later checks read back.
struct PolicyRun {
  calc_test::Fixture f;
  PolicyCalculation result;

  PolicyRun(const std::string& endpoint, std::vector<ExplicitPathIndex> hops,
            const std::string& headend = "1.1.1.1") {
    Network net;
    f.topologies = net.db;
    f.epe = net.epe;
    f.mt_nodes = net.mt_nodes;
    Policy p;
    p.valid_config = true;
    p.headend = headend;
    p.topology_id = 1;
    p.endpoint = endpoint;
    p.install_protocol = "srte";
    p.setup_priority = 7;
    p.srte_distinguisher = 7;
    p.color = 100;
    p.hold_priority = 7;
    CandidatePath cp = explicit_path(std::move(hops));
    cp.valid_config = true;
    cp.path_preference = 100;
    // The policy holds exactly this one candidate path, which is the one reason() reads.
    p.candidate_paths = std::vector{cp};
    f.policies["P"] = p;
    CalcContext ctx = f.ctx();
    result = calculate_policy("P", f.policies, ctx, false);
  }

  const Policy& policy() const { return f.policies.at("P"); }

  // Gives "" when the candidate path has no failure reason, so the streamed message on a passing
  // assertion stays empty.
  std::string reason() const {
    const auto& cps = *policy().candidate_paths;
    return cps.front().reason_failed.value_or("");
  }

  // Each segment list as its labels.
  std::vector<std::vector<i32>> labels() const {
    std::vector<std::vector<i32>> out;
    for (const SidList& list : policy().sid_lists.value_or(std::vector<SidList>{})) {
      std::vector<i32> values;
      for (const SidSubObject& sid : list) {
        std::visit([&](const auto& s) { values.push_back(s.sid_value); }, sid.sid);
      }
      out.push_back(values);
    }
    return out;
  }
};

using Labels = std::vector<std::vector<i32>>;
using Names = std::vector<std::string>;

TEST(MultiTopologyPolicy, ThroughMultiTopologyRouter) {
  PolicyRun run("2.2.2.9", {hop(1, "loose", "1.1.1.3")});
  ASSERT_TRUE(run.result.success) << run.reason();
  const Policy& p = run.policy();
  ASSERT_TRUE(p.path_chunks.has_value());
  ASSERT_EQ(p.path_chunks->size(), 2u);
  const PathChunk& first = (*p.path_chunks)[0];
  const PathChunk& second = (*p.path_chunks)[1];
  EXPECT_EQ(first.topology_id, 1);
  EXPECT_EQ(first.headend_list, Names{"H1"});
  EXPECT_EQ(first.endpoint_dict.endpoint, "M1");
  EXPECT_EQ(second.topology_id, 2);
  EXPECT_EQ(second.headend_list, Names{"M2"});
  EXPECT_EQ(second.endpoint_dict.endpoint, "D2");
  // H1-A1-M1, then M2-B2-D2, every adjacency of metric 10.
  EXPECT_EQ(p.aggregate_metric, 40);
  // 16003 is M1's index 3 and 16029 is D2's index 29, each on the fixture's SRGB base of 16000.
  EXPECT_EQ(run.labels(), (Labels{{16003, 16029}}));
  EXPECT_EQ(p.topologies, (Names{"1", "2"}));
}

TEST(MultiTopologyPolicy, OverEgressPeeringIntoFarTopology) {
  PolicyRun run("3.3.3.9", {hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2")});
  ASSERT_TRUE(run.result.success) << run.reason();
  const Policy& p = run.policy();
  ASSERT_TRUE(p.path_chunks.has_value());
  // The three chunks are topology 1 up to E1, the egress peering, and topology 3 starting at F3.
  ASSERT_EQ(p.path_chunks->size(), 3u);
  const PathChunk& egress = (*p.path_chunks)[1];
  EXPECT_TRUE(egress.epe_topology);
  EXPECT_EQ(egress.endpoint_dict.epe_label, kEpeLabel);
  ASSERT_TRUE(egress.epe_endpoint.has_value());
  EXPECT_EQ(egress.epe_endpoint->endpoint_type, "bgp_ls_ipv4");
  EXPECT_FALSE((*p.path_chunks)[0].epe_topology);
  EXPECT_EQ((*p.path_chunks)[2].headend_list, Names{"F3"});
  // E1's SID, the EPE label, G3's SID in topology 3.
  EXPECT_EQ(run.labels(), (Labels{{16004, kEpeLabel, 16039}}));
  // H1-A1-E1 and F3-G3.
  EXPECT_EQ(p.aggregate_metric, 30);
  // The egress chunk is listed as "epe" rather than by a topology number.
  EXPECT_EQ(p.topologies, (Names{"1", "epe", "3"}));
  EXPECT_EQ(p.route_key, "[96][7][100][3.3.3.9]");
}

TEST(MultiTopologyPolicy, EgressToTheFarRouterItself) {
  PolicyRun run("3.3.3.1", {hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2")});
  ASSERT_TRUE(run.result.success) << run.reason();
  // The endpoint is the peer router itself, so no far-topology piece follows and no third label is
  // added.
  EXPECT_EQ(run.labels(), (Labels{{16004, kEpeLabel}}));
  EXPECT_EQ(run.policy().topologies, (Names{"1", "epe"}));
}

// The strict hop into level 1 ends the first piece; the second starts at its far end. H1 is not a
// level-1 router, so plain forwarding from it cannot be trusted to reach K1: the piece needs
// H1's adjacency into A1, which this network does not advertise.
TEST(MultiTopologyPolicy, StrictHopIntoLevel1) {
  PolicyRun run("1.1.1.7", {hop(1, "loose", "1.1.1.2"), hop(2, "strict", "10.A1.K1")});
  EXPECT_FALSE(run.result.success);
  EXPECT_EQ(run.reason(), "Unable to get Adj SID for link Some(\n    \"[E][L2]H1>A1\",\n)");
}

TEST(MultiTopologyPolicy, Failures) {
  struct Row {
    std::string name;
    std::string headend;
    std::string endpoint;
    std::vector<ExplicitPathIndex> hops;
    std::string reason;
  };
  // The first row passes discovery, as in FirstLooseHopIntoOtherTopology, but fails when the
  // segment list is resolved. The second row fails in discovery, because the walk from A1 never
  // reaches 2.2.2.9.
  const Row rows[] = {
      // The headend's piece closes without candidates.
      {"first loose hop into another topology",
       "1.1.1.3",
       "2.2.2.9",
       {hop(1, "loose", "2.2.2.2")},
       "Unable to resolve segment list"},
      {"endpoint never reached",
       "1.1.1.1",
       "2.2.2.9",
       {hop(1, "loose", "1.1.1.2")},
       "Failed to discover explicit path for a multi-topology policy"},
  };
  for (const Row& row : rows) {
    // Each row builds its own PolicyRun, so no fixture state carries over between rows.
    PolicyRun run(row.endpoint, row.hops, row.headend);
    EXPECT_FALSE(run.result.success) << row.name;
    EXPECT_EQ(run.reason(), row.reason) << row.name;
  }
}

}  // namespace
