// Whole SR-TE calculations on a drawn ring: dynamic paths, candidate-path order, endpoint
// failures, auto-bandwidth, disjoint groups across policies, labeled unicast and route keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/sid_fixture.h"

namespace qv {
namespace {

using calc_test::candidate;
using calc_test::Fixture;

//   S --1-- A --1-- D        node SIDs S 1, A 2, B 3, D 4 (SRGB 16000);
//    \--2-- B --2--/         D advertises 4.4.4.4, A 2.2.2.2; headend router id 1.1.1.1.
sid_test::Net ring() {
  sid_test::Net net;
  net.node("S").node("A").node("B").node("D");
  net.both("S", "A", 1, 24001).both("A", "D", 1).both("S", "B", 2).both("B", "D", 2);
  net.prefix_sid("S", 1)
      .prefix_sid("A", 2, "2.2.2.2")
      .prefix_sid("B", 3)
      .prefix_sid("D", 4, "4.4.4.4");
  net.topology().isis_rid_sysid_mappings["1.1.1.1"] = "S";
  return net;
}

Policy policy_to(const std::string& endpoint, std::vector<CandidatePath> cps) {
  return calc_test::sr_policy("1.1.1.1", endpoint, std::move(cps));
}

// Returns one vector per SID list, taking the prefix SID value where the item has one and the
// adjacency value otherwise; with no lists it returns an empty vector.
std::vector<std::vector<i32>> labels(const Policy& p) {
  std::vector<std::vector<i32>> out;
  if (!p.sid_lists) return out;
  for (const SidList& list : *p.sid_lists) {
    auto& l = out.emplace_back();
    for (const SidSubObject& s : list) {
      l.push_back(s.as_prefix() ? s.as_prefix()->sid_value : s.as_adj()->sid_value);
    }
  }
  return out;
}

struct RingFixture : Fixture {
  // Each fixture starts from a fresh ring, so link edits made in one test cannot reach another.
  RingFixture() { topologies = ring().db; }
  PolicyCalculation calculate(const std::string& name, bool debug = false) {
    // A new context for each call; results are written back into policies[name].
    CalcContext c = ctx();
    return calculate_policy(name, policies, c, debug);
  }
};

// S-A-D costs 1+1 = 2 against 2+2 = 4 over B, so one list with D's label 16000+4 = 16004 and one
// chunk whose next hops go through A.
TEST(SrPolicy, DynamicPathEndToEnd) {
  RingFixture f;
  f.policies["P"] = policy_to("4.4.4.4", {candidate("dynamic", 10)});
  EXPECT_EQ(f.calculate("P"), (PolicyCalculation{true, {}}));
  const Policy& p = f.policies.at("P");
  EXPECT_TRUE(p.success);
  EXPECT_FALSE(p.reason_failed);
  EXPECT_EQ(labels(p), (std::vector<std::vector<i32>>{{16004}}));
  ASSERT_EQ(p.path_chunks->size(), 1u);
  const PathChunk& chunk = p.path_chunks->front();
  EXPECT_EQ(chunk.metric, 2);
  EXPECT_EQ(chunk.headend_list, std::vector<std::string>{"S"});
  EXPECT_EQ(chunk.nexthops, (NexthopMap{{"S", {{"[S>A]", "A"}}}, {"A", {{"[A>D]", "D"}}}}));
  EXPECT_EQ(p.aggregate_metric, 2);
  EXPECT_EQ(p.endpoint_dict->endpoint, "D");
  EXPECT_EQ(p.route_key, "[96][7][100][4.4.4.4]");
  EXPECT_EQ(p.topologies, std::vector<std::string>{"1"});
  EXPECT_EQ(p.calculation_time_ms, "7");
  EXPECT_EQ(p.candidate_paths->front().success, true);
}

TEST(SrPolicy, GoldenDebugTrailOfADynamicPolicy) {
  RingFixture f;
  f.policies["P"] = policy_to("4.4.4.4", {candidate("dynamic", 10)});
  f.calculate("P", true);
  // The policy's own lines; the SID resolution's lines in between are its own tests' business.
  std::string trail;
  // rfind(prefix, 0) == 0 works as a starts-with test: it matches only at the start of the line.
  for (const auto& l : f.log.lines) {
    if (l.rfind("Policy P", 0) == 0 || l.rfind("Starting", 0) == 0) trail += l + "\n";
  }
  EXPECT_EQ(trail,
            "Starting calculating policy P\n"
            "Policy P: resolving headend\n"
            "Policy P: resolved headend to S, protocol isis, topology_id 1\n"
            "Policy P: resolving SRLB range\n"
            "Policy P: checking candidate path\n"
            "Policy P: calculating dynamic candidate path 10 \n"
            "Policy P: dynamic candidate path 10 - resolving SID structure\n"
            "Policy P: dynamic candidate path 10 - generating segment lists\n"
            "Policy P: dynamic candidate path 10 - checking MSD\n"
            "Policy P: successfully calculated candidate path 10\n"
            "Policy P: generating route_key\n"
            "Policy P: generated route_key [96][7][100][4.4.4.4]\n");
  // The filtered trail has exactly 12 lines, so any count above 12 shows that lines from the SID
  // resolution were logged as well.
  EXPECT_GT(f.log.lines.size(), 12u);  // the debug switch reaches the resolution too
}

TEST(SrPolicy, FirstSucceedingCandidatePathWins) {
  RingFixture f;
  CandidatePath failing = candidate("dynamic", 30);
  failing.exclude_affinity_value = "0x1";
  CandidatePath later = candidate("dynamic", 5);
  Policy p = policy_to("4.4.4.4", {candidate("explicit", 20), candidate("dynamic", 10), later});
  // Putting the failing path at index 0 makes it the first one tried, ahead of the explicit path
  // with preference 20.
  p.candidate_paths->insert(p.candidate_paths->begin(), failing);
  f.policies["P"] = p;
  // Affinity bits on S's links make the first candidate path fail.
  for (auto& l : f.topologies[1].isis_links["S"]) l.bgp_ls_attributes->admin_group = "0x1";
  f.calculate("P");
  const auto& cps = *f.policies.at("P").candidate_paths;
  EXPECT_EQ(cps[0].success, false);
  EXPECT_EQ(cps[1].success, true);  // explicit without hops: the shortest path
  // Once index 1 has succeeded, the later paths are left unset: not successful, and with no
  // failure reason.
  EXPECT_FALSE(cps[2].success);
  EXPECT_FALSE(cps[3].success);
  EXPECT_FALSE(cps[3].reason_failed);
}

TEST(SrPolicy, CandidatePathFailures) {
  struct Row {
    const char* name;
    std::string endpoint;
    std::string option;
    std::string reason;
  };
  // In the third row, the endpoint resolves to S itself, as its reason text states.
  const Row rows[] = {
      {"dynamic, unknown endpoint", "9.9.9.9", "dynamic",
       "Suitable endpoint not found in topology 1"},
      {"explicit, unknown endpoint", "9.9.9.9", "explicit",
       "Failed to discover explicit path for a multi-topology policy"},
      {"endpoint at the headend", "1.1.1.S/32", "dynamic",
       "Endpoint has been resolved to the same node as headend"},
  };
  for (const Row& row : rows) {
    RingFixture f;
    f.policies["P"] = policy_to(row.endpoint, {candidate(row.option, 1)});
    // When the only candidate path fails, calculate returns the default PolicyCalculation.
    EXPECT_EQ(f.calculate("P"), PolicyCalculation{}) << row.name;
    const Policy& p = f.policies.at("P");
    EXPECT_EQ(p.reason_failed, "All candidate paths failed") << row.name;
    EXPECT_EQ(p.candidate_paths->front().reason_failed, row.reason) << row.name;
  }
}

TEST(SrPolicy, AutoBandwidth) {
  // Builds a sampled record for an endpoint and color; it carries a measured rate only when one is
  // given.
  auto sampled = [](std::optional<i64> rate, std::string endpoint = "4.4.4.4", i64 color = 100) {
    SrPolicy s;
    s.sr_policy_endpoint = std::move(endpoint);
    s.sr_policy_color = color;
    if (rate) s.bgp_ls_attributes = SrPolicyBgpLsAttributes{rate};
    return s;
  };
  struct Row {
    const char* name;
    std::vector<SrPolicy> records;
    std::optional<i64> minimum, maximum;
    std::optional<i64> bandwidth;
  };
  // As the rows expect, a rate above the maximum is cut to it (150 to 100), otherwise a rate below
  // the minimum is raised to it (50 to 100); a maximum of 0 does not cap 300.
  const Row rows[] = {
      {"last match decides", {sampled(100), sampled(300)}, 200, 0, 300},
      {"minimum above maximum", {sampled(150)}, 200, 100, 100},
      {"below both", {sampled(50)}, 100, 80, 100},
      {"minimum 0 is no minimum", {sampled(50)}, 0, std::nullopt, 50},
      {"no measured value, other endpoint or color",
       {sampled(std::nullopt), sampled(70, "4.4.4.5"), sampled(70, "4.4.4.4", 101)},
       std::nullopt,
       std::nullopt,
       1},
  };
  for (const Row& row : rows) {
    RingFixture f;
    // Samples are keyed by the headend's router id.
    f.sampled["1.1.1.1"] = row.records;
    CandidatePath cp = candidate(std::nullopt, 1);  // skipped after the bandwidth step
    cp.bandwidth_type = "auto";
    // The configured value 1 is what remains when no record matches, as in the last row.
    cp.bandwidth = 1;
    cp.minimum_bandwidth = row.minimum;
    cp.maximum_bandwidth = row.maximum;
    f.policies["P"] = policy_to("4.4.4.4", {cp});
    f.calculate("P");
    EXPECT_EQ(f.policies.at("P").candidate_paths->front().bandwidth, row.bandwidth) << row.name;
  }
}

TEST(SrPolicy, DisjointPoliciesShareTheRingAndForgetTheirOwnUsage) {
  RingFixture f;
  CandidatePath cp = candidate("dynamic", 1);
  cp.disjoint = Disjoint{1, true, true, false, std::nullopt, std::nullopt};
  cp.assoc_source = "10.0.0.1";
  f.policies["P1"] = policy_to("4.4.4.4", {cp});
  f.policies["P2"] = policy_to("4.4.4.4", {cp});
  ASSERT_TRUE(f.calculate("P1").success);
  ASSERT_TRUE(f.calculate("P2").success);
  EXPECT_EQ(labels(f.policies.at("P1")), (std::vector<std::vector<i32>>{{16004}}));
  // P1 takes S-A-D; P2, in the same disjoint group, must avoid A and goes S-B-D, which needs B's
  // 16003 before D's 16004.
  EXPECT_EQ(labels(f.policies.at("P2")), (std::vector<std::vector<i32>>{{16003, 16004}}));
  // P1 again in the same run (a kicked policy): its own earlier usage does not block it.
  ASSERT_TRUE(f.calculate("P1").success);
  EXPECT_EQ(labels(f.policies.at("P1")), (std::vector<std::vector<i32>>{{16004}}));
  EXPECT_EQ(f.disjoint[1][1][0].nodes, (std::vector<std::string>{"B", "A"}));
}

TEST(SrPolicy, FailedCandidatePathRecordsNothing) {
  RingFixture f;
  CandidatePath cp = candidate("dynamic", 1);
  cp.disjoint = Disjoint{1, true, true, false, std::nullopt, std::nullopt};
  Policy p = policy_to("4.4.4.4", {cp});
  // An MSD of 0 makes the single one-label list too deep.
  p.msd = 0;  // the headend has none: every list exceeds
  f.policies["P"] = p;
  EXPECT_FALSE(f.calculate("P").success);
  EXPECT_EQ(f.policies.at("P").candidate_paths->front().reason_failed, "MSD exceeded");
  // The failed candidate path's lists and chunks stay on the failed policy.
  EXPECT_EQ(labels(f.policies.at("P")), (std::vector<std::vector<i32>>{{16004}}));
  // A failed candidate path adds nothing to the disjoint state.
  EXPECT_TRUE(f.disjoint.empty());
}

TEST(SrPolicy, LabeledUnicastToADirectNeighbour) {
  RingFixture f;
  Policy p = policy_to("2.2.2.2", {candidate("dynamic", 1)});
  p.install_protocol = "labeled-unicast";
  p.service_loopback = "10.1.1.1";
  f.policies["P"] = p;
  ASSERT_TRUE(f.calculate("P").success) << f.policies.at("P").reason_failed.value_or("");
  const Policy& stored = f.policies.at("P");
  EXPECT_EQ(stored.lu_next_hop, "10.A.S");
  // 3 is the MPLS implicit-null label: A is a direct neighbour, so no label is pushed toward it.
  EXPECT_EQ(labels(stored), (std::vector<std::vector<i32>>{{3}}));
  // The route key here is built from the service loopback as a /32, not from the endpoint.
  EXPECT_EQ(stored.route_key, "[7][10.1.1.1/32]");
}

TEST(SrPolicy, RouteKeyThatCannotBeRebuiltFailsThePolicy) {
  RingFixture f;
  Policy p = policy_to("4.4.4.4", {candidate("dynamic", 1)});
  // Without a color, no route key can be built, so the policy fails even though its candidate path
  // succeeded.
  p.color.reset();
  p.route_key = "[96][7][100][4.4.4.4]";
  p.topologies = std::vector<std::string>{"old"};
  f.policies["P"] = p;
  EXPECT_EQ(f.calculate("P"), PolicyCalculation{});
  const Policy& stored = f.policies.at("P");
  EXPECT_FALSE(stored.success);
  EXPECT_EQ(stored.reason_failed, "Unable to create route key");
  // The old route key is cleared, but the topologies keep their previous value.
  EXPECT_FALSE(stored.route_key);
  EXPECT_EQ(stored.topologies, std::vector<std::string>{"old"});
  EXPECT_EQ(stored.candidate_paths->front().success, true);
}

}  // namespace
}  // namespace qv
