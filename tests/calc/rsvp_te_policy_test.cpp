/*
 * Tests calculate_rsvp_te_policy on small IS-IS topologies built by the Fixture. Each test fills
 * f.policies, runs the calculation for one policy name, then reads back what it wrote into that
 * same policy entry: its candidate paths, the fixture's log lines and the disjoint-group tables.
 * Success is checked on the ERO, path chunk, route key, topologies and priorities. Failure is
 * checked on the route key and topologies it keeps, the path fields it clears and the
 * per-candidate reasons. Auto-bandwidth sampling and disjointness recording are covered too,
 * including a second policy of a group routing around the links the first one recorded.
 */
#include "calc/rsvp_te_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calc/rsvp_epe_fixture.h"

namespace qv::rsvp_test {
namespace {

// X-Y-Z, metric 1 each way; X is rid-X.
void chain(Fixture& f) {
  for (const char* n : {"X", "Y", "Z"}) f.node(n);
  f.connect("X", "Y");
  f.connect("Y", "Z");
}

// Defaults to policy "P" with debug off; the tests that compare f.log lines pass debug = true.
PolicyCalculation calculate(Fixture& f, const std::string& name = "P", bool debug = false) {
  return calculate_rsvp_te_policy(name, f.policies, f.ctx(), debug);
}

TEST(RsvpTePolicy, DynamicSuccessWritesPathRouteKeyAndTopologies) {
  Fixture f;
  chain(f);
  CandidatePath cp = dynamic_path(10);
  // Bandwidth 0 below a minimum of 1 with type "manual": the checks further down show manual
  // values are copied to the policy as given, not raised to the minimum.
  cp.bandwidth = 0;
  cp.minimum_bandwidth = 1;
  cp.bandwidth_type = "manual";
  Policy p = rsvp_policy("X", "Z", {cp});
  p.srte_distinguisher = 7;
  p.service_loopback = "192.0.2.1";
  // An empty SID-list vector is set before the run, and the successful result has sid_lists unset.
  p.sid_lists = std::vector<SidList>{};
  // The stale topology "9" is replaced on success by "1", the topology the path was calculated in.
  p.topologies = std::vector<std::string>{"9"};
  f.policies["P"] = p;

  EXPECT_EQ(calculate(f), (PolicyCalculation{true, {}}));
  const Policy& got = f.policies["P"];
  EXPECT_TRUE(got.success);
  EXPECT_FALSE(got.reason_failed);
  // One interface address per hop in path order, X>Y then Y>Z; the aggregate metric 2 is the two
  // links of metric 1.
  EXPECT_EQ(got.rsvp_ero, (std::vector<std::string>{"10.0.X.Y", "10.0.Y.Z"}));
  EXPECT_EQ(got.aggregate_metric, 2);
  EXPECT_FALSE(got.sid_lists);
  ASSERT_TRUE(got.path_chunks);
  ASSERT_EQ(got.path_chunks->size(), 1u);
  const PathChunk& c = got.path_chunks->front();
  EXPECT_EQ(c.headend_list, std::vector<std::string>{"X"});
  EXPECT_EQ(c.protocol, "isis");
  EXPECT_EQ(c.topology_id, kTopo);
  EXPECT_EQ(c.metric, 2);
  EXPECT_FALSE(c.epe_topology);
  EXPECT_TRUE(c.sl_structure.empty());
  // Next hops are keyed by node, then by link key, to the neighbour that link reaches.
  EXPECT_EQ(c.nexthops, (NexthopMap{{"X", {{"X>Y/0", "Y"}}}, {"Y", {{"Y>Z/0", "Z"}}}}));
  ASSERT_TRUE(got.endpoint_dict);
  EXPECT_EQ(got.endpoint_dict->endpoint, "Z");
  EXPECT_EQ(c.endpoint_dict, *got.endpoint_dict);
  EXPECT_EQ(got.bandwidth, 0);
  EXPECT_EQ(got.minimum_bandwidth, 1);
  EXPECT_EQ(got.bandwidth_type, "manual");
  EXPECT_EQ(got.route_key, "[7][192.0.2.1][lo-Z]");
  EXPECT_EQ(got.topologies, std::vector<std::string>{"1"});
  EXPECT_EQ(got.calculation_time_ms, "3");
  const CandidatePath& done = got.candidate_paths->front();
  EXPECT_EQ(done.success, true);
  EXPECT_EQ(done.rsvp_te, true);
  // The priorities come from the policy: CandidatePathTable resets the policy's hold priority, and
  // the rewritten candidate path then has none.
  EXPECT_EQ(done.setup_priority, 7);
  EXPECT_EQ(done.hold_priority, 7);
}

TEST(RsvpTePolicy, CandidatePathTable) {
  Fixture f;
  chain(f);
  CandidatePath absent = dynamic_path(1);
  // Both an absent and a false valid_config keep a path out, but only the explicit false gets a
  // "skipping" log line.
  absent.valid_config.reset();
  CandidatePath invalid = dynamic_path(2);
  invalid.valid_config = false;
  CandidatePath upper = dynamic_path(3);
  // Option matching is case-sensitive: "Dynamic" fails as unknown, yet only the log records why,
  // because reason_failed stays empty.
  upper.path_option = "Dynamic";
  CandidatePath no_option = dynamic_path(4);
  // A path with no option gets no log line before path 5 is calculated.
  no_option.path_option.reset();
  // Path 6 is never reached because path 5 succeeds first, yet its old success and reason are
  // still cleared, so every candidate is reset before evaluation.
  CandidatePath later = dynamic_path(6);
  later.success = false;
  later.reason_failed = "old";
  Policy p = rsvp_policy("X", "Z", {absent, invalid, upper, no_option, dynamic_path(5), later});
  p.hold_priority.reset();
  f.policies["P"] = p;

  EXPECT_TRUE(calculate(f, "P", true).success);
  const auto& cps = *f.policies["P"].candidate_paths;
  // Every index except 4, the one candidate that succeeded.
  for (int i : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(cps[i].success);
    EXPECT_FALSE(cps[i].reason_failed);
  }
  EXPECT_EQ(cps[4].success, true);
  // Only candidate paths that got past the configuration test were rewritten.
  EXPECT_FALSE(cps[0].rsvp_te);
  EXPECT_FALSE(cps[1].rsvp_te);
  EXPECT_EQ(cps[2].rsvp_te, true);
  EXPECT_EQ(cps[2].setup_priority, 7);
  EXPECT_FALSE(cps[2].hold_priority);
  EXPECT_FALSE(cps[5].rsvp_te);
  const std::vector<std::string> head = {
      "Starting calculating RSVP-TE policy P",
      "Policy P: resolving headend",
      "Policy P: checking candidate path",
      "Policy P: skipping candidate path 2 due to invalid config",
      "Policy P: candidate path 3 failed - unknown path option Dynamic",
      "Policy P: calculating dynamic candidate path 5 ",
      "Policy P: dynamic candidate path 5 - resolving RSVP ERO",
  };
  // Guards the fixed-size slice below against a short log.
  ASSERT_GE(f.log.lines.size(), head.size());
  // The trailing space in "calculating dynamic candidate path 5 " is part of the expected text.
  EXPECT_EQ(std::vector<std::string>(f.log.lines.begin(), f.log.lines.begin() + 7), head);
  const std::vector<std::string> tail = {
      "Policy P: successfully calculated candidate path 5",
      "Policy P: generating route_key",
  };
  EXPECT_EQ(std::vector<std::string>(f.log.lines.end() - 2, f.log.lines.end()), tail);
}

TEST(RsvpTePolicy, HeadendTable) {
  struct Case {
    std::string name;
    std::optional<std::string> headend;
    std::optional<std::string> reason;
    std::string time;
  };
  // An unknown headend fails the policy with its own reason and time "0". An absent headend still
  // runs the candidate paths, which all fail, with time "3".
  const std::vector<Case> cases = {
      {"not found", "rid-Q", "Headend rid-Q not found", "0"},
      {"absent", std::nullopt, "All candidate paths failed", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    chain(f);
    Policy p = rsvp_policy("X", "Z", {dynamic_path(1)});
    p.headend = c.headend;
    p.route_key = "[old]";
    f.policies["P"] = p;
    EXPECT_EQ(calculate(f), PolicyCalculation{});
    const Policy& got = f.policies["P"];
    EXPECT_FALSE(got.success);
    EXPECT_EQ(got.reason_failed, c.reason);
    EXPECT_EQ(got.calculation_time_ms, c.time);
    // Neither failure touches the existing route key.
    EXPECT_EQ(got.route_key, "[old]");
    EXPECT_FALSE(got.candidate_paths->front().success);
  }
}

TEST(RsvpTePolicy, AutoBandwidthLastMatchingSampleWins) {
  Fixture f;
  chain(f);
  CandidatePath cp = dynamic_path(1);
  cp.bandwidth_type = "auto";
  cp.bandwidth = 1;
  cp.minimum_bandwidth = 10;
  Policy p = rsvp_policy("X", "Z", {cp});
  p.color = 100;
  f.policies["P"] = p;
  // Builds one sampled SR policy of the headend: endpoint, color and measured rate.
  auto sample = [](const std::string& endpoint, i64 color, i64 rate) {
    SrPolicy s;
    s.sr_policy_endpoint = endpoint;
    s.sr_policy_color = color;
    s.bgp_ls_attributes = SrPolicyBgpLsAttributes{rate};
    return s;
  };
  // Only samples with endpoint lo-Z and color 100 match, giving 5 and then 50. The 5 is below the
  // minimum 10 and logged as overridden, but the later 50 replaces it, so the configured 1 ends up
  // as 50.
  f.sampled["rid-X"] = {sample("lo-Z", 100, 5), sample("lo-Z", 101, 7), sample("lo-Y", 100, 8),
                        sample("lo-Z", 100, 50)};

  EXPECT_TRUE(calculate(f, "P", true).success);
  EXPECT_EQ(f.policies["P"].candidate_paths->front().bandwidth, 50);
  EXPECT_EQ(f.policies["P"].bandwidth, 50);
  std::vector<std::string> auto_lines;
  for (const auto& l : f.log.lines) {
    if (l.find("auto-bandwidth") != std::string::npos) auto_lines.push_back(l);
  }
  const std::vector<std::string> expected = {
      "Policy P: candidate path 1 - resolving auto-bandwidth value",
      "Policy P: candidate path 1 - found auto-bandwidth value 5",
      "Policy P: candidate path 1 - measured auto-bandwidth value 5 lower than minimum value 10 - "
      "overriding",
      "Policy P: candidate path 1 - found auto-bandwidth value 50",
  };
  EXPECT_EQ(auto_lines, expected);
}

TEST(RsvpTePolicy, EgressPeerEndpointIsNotAnRsvpEndpoint) {
  Fixture f;
  chain(f);
  BgpLsLink l;
  l.ipv4_neighbor_address = "203.0.113.2";
  l.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::vector<PeerSid>{{"peer_node", {true}, 300}}};
  // Z carries a BGP-LS link whose neighbour address has a peer-node SID. Using that address as the
  // endpoint fails the RSVP-TE calculation with an endpoint-not-found reason.
  f.epe.ls_links["rid-Z"] = {l};
  Policy p = rsvp_policy("X", "Z", {dynamic_path(1)});
  p.endpoint = "203.0.113.2";
  f.policies["P"] = p;
  EXPECT_FALSE(calculate(f).success);
  EXPECT_EQ(f.policies["P"].candidate_paths->front().reason_failed,
            "Suitable endpoint not found in topology 1");
}

TEST(RsvpTePolicy, RouteKeyTable) {
  struct Case {
    std::string name;
    std::optional<std::string> override_to;
    std::optional<std::string> loopback;
    std::optional<std::string> key;
  };
  // An override to lo-Y goes into the route key and cuts the ERO to the single hop X>Y. Without a
  // service loopback, a successful run sets the route key to none rather than keeping "[old]".
  const std::vector<Case> cases = {
      {"override in the key", "lo-Y", "192.0.2.1", "[7][192.0.2.1][lo-Y]"},
      {"no loopback clears the old key", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    chain(f);
    CandidatePath cp = dynamic_path(1);
    cp.endpoint_override = c.override_to;
    Policy p = rsvp_policy("X", "Z", {cp});
    p.srte_distinguisher = 7;
    p.service_loopback = c.loopback;
    p.route_key = "[old]";
    f.policies["P"] = p;
    EXPECT_TRUE(calculate(f).success);
    const Policy& got = f.policies["P"];
    EXPECT_EQ(got.route_key, c.key);
    EXPECT_EQ(got.active_endpoint_override, c.override_to);
    if (c.override_to) {
      EXPECT_EQ(got.rsvp_ero, std::vector<std::string>{"10.0.X.Y"});
    }
  }
}

TEST(RsvpTePolicy, FailureKeepsOldKeyTopologiesAndLastResolvedPath) {
  Fixture f;
  chain(f);
  // U is registered with no links, so an override to lo-U has no SPF distance.
  f.node("U");  // unreachable
  CandidatePath to_u = dynamic_path(2);
  to_u.endpoint_override = "lo-U";
  CandidatePath to_self = dynamic_path(3);
  to_self.endpoint_override = "lo-X";
  Policy p = rsvp_policy("X", "Z", {to_u, to_self});
  p.route_key = "[old]";
  p.topologies = std::vector<std::string>{"9"};
  p.rsvp_ero = std::vector<std::string>{"stale"};
  p.srte_distinguisher = 7;
  p.service_loopback = "192.0.2.1";
  f.policies["P"] = p;

  EXPECT_EQ(calculate(f, "P", true), PolicyCalculation{});
  const Policy& got = f.policies["P"];
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.reason_failed, "All candidate paths failed");
  EXPECT_EQ(got.route_key, "[old]");
  EXPECT_EQ(got.topologies, std::vector<std::string>{"9"});
  // Unlike route_key and topologies, the stale ERO, path chunks and active override are cleared on
  // failure.
  EXPECT_FALSE(got.rsvp_ero);
  EXPECT_FALSE(got.path_chunks);
  EXPECT_FALSE(got.active_endpoint_override);
  const auto& cps = *got.candidate_paths;
  EXPECT_EQ(cps[0].reason_failed, "SPF failed - distance is i32::MAX");
  EXPECT_EQ(cps[1].reason_failed, "Endpoint has been resolved to the same node as headend");
  EXPECT_EQ(f.log.lines.back(), "Policy P: all candidate path failed");
}

TEST(RsvpTePolicy, UnknownPolicyChangesNothing) {
  Fixture f;
  chain(f);
  // The calculation neither adds an entry for an unknown name nor returns success.
  EXPECT_EQ(calculate(f, "nobody"), PolicyCalculation{});
  EXPECT_TRUE(f.policies.empty());
}

// Disjointness is recorded for the route the policy keeps, after it succeeded.
TEST(RsvpTePolicy, DisjointRecordingTable) {
  struct Case {
    std::string name;
    Disjoint disjoint;
    std::optional<std::string> mesh_template;
    DisjointGroup expected;
  };
  // Link recording lists the path's links last hop first. Node recording lists only the transit
  // node Y. SRLG recording takes Y>Z's values, then X's 7, with the repeated 99 dropped. With both
  // bounds 100 and 200 set, 150 is left out; with one bound, nothing is.
  const std::vector<Case> cases = {
      {"link", {5, true, false, false, {}, {}}, {}, {"0.0.0.0", {"Y>Z/0", "X>Y/0"}, {}, {}}},
      {"node", {5, false, true, false, {}, {}}, {}, {"0.0.0.0", {}, {"Y"}, {}}},
      {"srlg", {5, false, false, true, {}, {}}, {}, {"0.0.0.0", {}, {}, {99, 150, 201, 7}}},
      {"srlg, one bound",
       {5, false, false, true, 100, {}},
       {},
       {"0.0.0.0", {}, {}, {99, 150, 201, 7}}},
      {"srlg, both bounds",
       {5, false, false, true, 100, 200},
       {},
       {"0.0.0.0", {}, {}, {99, 201, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    chain(f);
    // Only Y's link toward Z gets the SRLGs, so X's links and Y>Z give distinct, ordered values.
    for (IgpLink& l : f.topo().isis_links["Y"]) {
      if (l.remote_igp_router_id == "Z")
        l.bgp_ls_attributes->srlg = std::vector<i64>{99, 150, 201, 99};
    }
    for (IgpLink& l : f.topo().isis_links["X"]) l.bgp_ls_attributes->srlg = std::vector<i64>{7};
    CandidatePath cp = dynamic_path(1);
    cp.disjoint = c.disjoint;
    f.policies["P"] = rsvp_policy("X", "Z", {cp});
    EXPECT_TRUE(calculate(f).success);
    // Group 5 in the test topology gets exactly one entry per successful calculation.
    ASSERT_EQ(f.disjoint_groups[kTopo][5].size(), 1u);
    EXPECT_EQ(f.disjoint_groups[kTopo][5][0], c.expected);
  }
}

TEST(RsvpTePolicy, RecordsOnlyTheChosenRoute) {
  Fixture f;
  // lo-E is advertised by E1 (two hops away) and E2 (one hop, chosen).
  for (const char* n : {"X", "M", "E1", "E2"}) f.node(n);
  // Both E1 and E2 advertise lo-E, so resolving the endpoint picks between them by distance.
  f.topo().isis_prefixes["lo-E"] = {loopback_of("E1"), loopback_of("E2")};
  f.connect("X", "M");
  f.connect("M", "E1");
  f.connect("X", "E2", 1);
  CandidatePath cp = dynamic_path(1);
  cp.disjoint = Disjoint{5, true, true, false, {}, {}};
  Policy p = rsvp_policy("X", "E", {cp});
  p.endpoint = "lo-E";
  f.policies["P"] = p;
  EXPECT_TRUE(calculate(f).success);
  EXPECT_EQ(f.policies["P"].endpoint_dict->endpoint, "E2");
  ASSERT_EQ(f.disjoint_groups[kTopo][5].size(), 1u);
  // Only the link of the chosen route to E2 is recorded; with no transit node, the node list stays
  // empty.
  EXPECT_EQ(f.disjoint_groups[kTopo][5][0], (DisjointGroup{"0.0.0.0", {"X>E2/0"}, {}, {}}));
}

TEST(RsvpTePolicy, FailedCandidatePathRecordsNothing) {
  Fixture f;
  chain(f);
  CandidatePath cp = dynamic_path(1);
  cp.disjoint = Disjoint{5, true, true, false, {}, {}};
  // Overriding to the headend's own loopback makes the only candidate path fail before anything is
  // recorded.
  cp.endpoint_override = "lo-X";
  f.policies["P"] = rsvp_policy("X", "Z", {cp});
  EXPECT_FALSE(calculate(f).success);
  EXPECT_TRUE(f.disjoint_groups.empty());
}

TEST(RsvpTePolicy, MeshRecordingExtendsAnotherTemplatesEntry) {
  struct Case {
    std::string name;
    std::vector<MeshDisjointGroup> before;
    std::vector<MeshDisjointGroup> after;
  };
  // An entry of template "U" with the same ends is extended with the new links. One of template
  // "T" is not, and instead each link opens a new entry after it.
  const std::vector<Case> cases = {
      {"another template's entry",
       {{"U", "X", "Z", {"u"}, {}, {}}},
       {{"U", "X", "Z", {"u", "Y>Z/0", "X>Y/0"}, {}, {}}}},
      // Looked up per link, as the SR-TE recording does: each link opens an entry of its own.
      {"only its own entry",
       {{"T", "X", "Z", {"t"}, {}, {}}},
       {{"T", "X", "Z", {"t"}, {}, {}},
        {"T", "X", "Z", {"Y>Z/0"}, {}, {}},
        {"T", "X", "Z", {"X>Y/0"}, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    chain(f);
    f.mesh_disjoint_groups[kTopo][5] = c.before;
    CandidatePath cp = dynamic_path(1);
    cp.disjoint = Disjoint{5, true, false, false, {}, {}};
    cp.mesh_template = "T";
    f.policies["P"] = rsvp_policy("X", "Z", {cp});
    EXPECT_TRUE(calculate(f).success);
    EXPECT_EQ(f.mesh_disjoint_groups[kTopo][5], c.after);
    // With a mesh template set, the plain disjoint groups stay untouched.
    EXPECT_TRUE(f.disjoint_groups.empty());
  }
}

TEST(RsvpTePolicy, SecondPolicyOfTheGroupAvoidsTheFirstRoute) {
  Fixture f;
  for (const char* n : {"X", "A", "B", "Z"}) f.node(n);
  f.connect("X", "A");
  f.connect("A", "Z");
  // X-B-Z costs 4 against 2 via A, so P2 takes it only because P1's links are recorded in group 5.
  f.connect("X", "B", 2);
  f.connect("B", "Z", 2);
  CandidatePath cp = dynamic_path(1);
  cp.disjoint = Disjoint{5, true, false, false, {}, {}};
  cp.assoc_source = "192.0.2.7";
  f.policies["P1"] = rsvp_policy("X", "Z", {cp});
  f.policies["P2"] = rsvp_policy("X", "Z", {cp});
  EXPECT_TRUE(calculate(f, "P1").success);
  EXPECT_TRUE(calculate(f, "P2").success);
  EXPECT_EQ(f.policies["P1"].rsvp_ero, (std::vector<std::string>{"10.0.X.A", "10.0.A.Z"}));
  EXPECT_EQ(f.policies["P2"].rsvp_ero, (std::vector<std::string>{"10.0.X.B", "10.0.B.Z"}));

  // Calculated again in the same run, P1 takes back its own recording first and keeps its route;
  // P2's recording still holds the other one.
  EXPECT_TRUE(calculate_policy("P1", f.policies, f.ctx(), false).success);
  EXPECT_EQ(f.policies["P1"].rsvp_ero, (std::vector<std::string>{"10.0.X.A", "10.0.A.Z"}));
  // One entry of group 5 holds P2's links followed by P1's links recorded again.
  EXPECT_EQ(f.disjoint_groups[kTopo][5][0].links,
            (std::vector<std::string>{"B>Z/0", "X>B/0", "A>Z/0", "X>A/0"}));
}

}  // namespace
}  // namespace qv::rsvp_test
