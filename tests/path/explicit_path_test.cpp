/*
 * Checks how process_explicit_path turns a candidate path's strict, loose and exclude hops into a
 * distance map and a predecessor map, and how update_cum_prev merges one segment's predecessors
 * into a cumulative map. ExplicitPathFixture builds four topologies in one database, keyed 1 to 4.
 * Small helpers build hops, candidate paths and prefixes, and endpoint_distance reduces each
 * result to the endpoint's distance, or to nothing when the path fails. A failure leaves both maps
 * absent. The cases cover totals, equal-cost and anycast hops, RSVP-TE's single predecessor,
 * multipath_limit 1 and the predecessor walk's limit.
 */
#include "path/explicit_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/builders.h"

namespace {

using namespace qv;

using test::connect;
using test::hop;
using test::link;
using test::node_endpoint;

// Builds a prefix owned by router rid that carries prefix SID sid. The prefix tables map an
// address to these owners, which lets a loose hop's address resolve to one or more nodes.
IgpPrefix loopback(const std::string& rid, i32 sid) {
  IgpPrefix p;
  p.igp_router_id = rid;
  p.bgp_ls_attributes = IgpPrefixBgpLsAttributes{};
  p.bgp_ls_attributes->prefix_sid = PrefixSid{};
  p.bgp_ls_attributes->prefix_sid->prefix_sid = sid;
  return p;
}

// IS-IS level 2, topology 1:
//
//      H --10-- A --10-- E        loopbacks 10.255.0.x: H 1, A 2, B 3, C 4, D 5, E 6, F 7, G 8;
//      |\               |         10.255.0.99 is advertised by A and C (both 10 from H).
//      5 5              1         F hangs off H and E with huge metrics, G has no links.
//      |  \             |         M is a level-1-2 node only, linked to H.
//      B   D --5-- C ---+
//      |           |
//      +----5------+
//
// OSPF area 0, topology 2: R1 on a LAN whose DR is R2 (10.9.0.2), with R3 (10.9.0.3).
// IS-IS topology 3: two level-1-2 routers with parallel level-1 and level-2 adjacencies.
// IS-IS topology 4: see SinglePathAvoidsLaterLooseHops.
struct ExplicitPathFixture {
  // Topology id to topology. The constructor fills ids 1 to 4, so any other id, such as 5 in
  // UnknownTopologyFails, is absent.
  TopologyDatabase db;

  ExplicitPathFixture() {
    Topology& t = db[1];
    // G gets a node but no links, so it stays unreachable, which the loose-hop-to-G cases rely on.
    for (const char* id : {"H", "A", "B", "C", "D", "E", "F", "G"}) t.isis_l2_nodes[id] = Node{};
    t.isis_l1_l2_nodes["M"] = Node{};
    LinkTable& l = t.isis_links;
    connect(l, "H", "A", 10, "10.0.1");
    // back() is the H-A link that connect has just added to H's list, so a strict hop can name
    // that link by its IPv6 neighbour address.
    l["H"].back().ipv6_neighbor_address = "2001:db8:1::2";
    connect(l, "A", "E", 10, "10.0.2");
    connect(l, "H", "B", 5, "10.0.3");
    connect(l, "B", "C", 5, "10.0.4");
    connect(l, "C", "E", 1, "10.0.5");
    connect(l, "H", "D", 5, "10.0.6");
    connect(l, "D", "C", 5, "10.0.7");
    // Near the i32 maximum: H-F plus F-E is 2147484000, which exceeds 2147483647, and the strict
    // hop over this link expects kUnreachable as the total.
    connect(l, "H", "F", 2147483000, "10.0.8");
    connect(l, "F", "E", 1000, "10.0.9");
    connect(l, "H", "M", 1, "10.0.10");
    auto& px = t.isis_prefixes;
    const char* ids[] = {"H", "A", "B", "C", "D", "E", "F", "G"};
    for (int i = 0; i < 8; ++i) px["10.255.0." + std::to_string(i + 1)] = {loopback(ids[i], i + 1)};
    px["10.255.0.13"] = {loopback("M", 13)};
    // Anycast address with two owners, A and C, both 10 from H (C through B or through D).
    px["10.255.0.99"] = {loopback("A", 99), loopback("C", 99)};

    Topology& o = db[2];
    // Pseudonode id for the LAN whose DR is R2 at 10.9.0.2. The OSPF test expects R3's predecessor
    // to be this id.
    const std::string lan = "R2d10.9.0.2";
    for (const std::string& id : {std::string("R1"), std::string("R2"), std::string("R3"), lan}) {
      o.ospf_area_0_nodes[id] = Node{};
    }
    // The R1 link names R2 as its remote end but also carries the DR address, and the strict hop
    // to R3 is expected to pass through the pseudonode rather than stop at R2.
    IgpLink to_lan = link("R1", "R2", 7, "10.9.0.2");
    to_lan.remote_ospf_dr_address = "10.9.0.2";
    o.ospf_links["R1"] = {to_lan};
    // The pseudonode's links cost 0, so R3 ends up at R1's link metric, 7.
    o.ospf_links[lan] = {link(lan, "R1", 0, "10.9.0.1"), link(lan, "R2", 0, "10.9.0.2"),
                         link(lan, "R3", 0, "10.9.0.3")};

    // IS-IS topology 3: level-1-2 routers P and Q with a level-1 and a level-2 adjacency.
    Topology& t3 = db[3];
    // P and Q are put into both the level-2 and the level-1-2 node tables.
    for (const char* id : {"P", "Q"}) t3.isis_l2_nodes[id] = t3.isis_l1_l2_nodes[id] = Node{};
    // Both adjacencies share the neighbour address 10.3.0.2. The level-1 one is cheaper and comes
    // first, yet the level-2 endpoint is expected at 3.
    IgpLink level1 = link("P", "Q", 1, "10.3.0.2");
    level1.route_key = "[V][L1][P-Q]";
    IgpLink level2 = link("P", "Q", 3, "10.3.0.2");
    level2.route_key = "[V][L2][P-Q]";
    t3.isis_links["P"] = {level1, level2};

    Topology& t4 = db[4];
    for (const char* id : {"S", "W", "X", "Y", "T"}) t4.isis_l2_nodes[id] = Node{};
    connect(t4.isis_links, "S", "Y", 1, "10.4.1");
    connect(t4.isis_links, "Y", "X", 1, "10.4.2");
    connect(t4.isis_links, "S", "W", 5, "10.4.3");
    connect(t4.isis_links, "W", "X", 5, "10.4.4");
    connect(t4.isis_links, "Y", "T", 1, "10.4.5");
    t4.isis_prefixes["10.4.0.1"] = {loopback("X", 41)};
    t4.isis_prefixes["10.4.0.2"] = {loopback("Y", 42)};
  }
};

const HeadendStruct kHeadend{"H", "isis", "l2"};

const EndpointDict kEndpoint = node_endpoint("E", "isis", "l2", 1);

// Hop builders. The type strings are compared exactly, and UnknownTopologyFails-style failures
// follow when "LOOSE" is given instead of "loose".
ExplicitPathIndex loose(const std::string& a) { return hop("loose", a); }
ExplicitPathIndex strict(const std::string& a) { return hop("strict", a); }
ExplicitPathIndex exclude(const std::string& a) { return hop("exclude", a); }

// An explicit candidate path with setup priority 0. Every other field keeps its default until a
// case sets it.
CandidatePath explicit_cp(std::vector<ExplicitPathIndex> hops) {
  CandidatePath cp;
  cp.setup_priority = 0;
  cp.path_option = "explicit";
  cp.explicit_path_indexes = std::move(hops);
  return cp;
}

// Predecessor ids of node in stored order. The result is empty when node has no entry.
std::vector<std::string> pred_ids(const PrevMap& prev, const std::string& node) {
  std::vector<std::string> ids;
  auto it = prev.find(node);
  if (it == prev.end()) return ids;
  for (const auto& [p, l] : it->second) ids.push_back(p);
  return ids;
}

// Fails the test if only one of the two maps is present, or if a present distance map lacks the
// endpoint. Returns nullopt only when the path failed.
std::optional<i32> endpoint_distance(const SpfResult& r, const std::string& endpoint = "E") {
  EXPECT_EQ(r.distances == nullptr, r.prev == nullptr);
  if (!r.distances) return std::nullopt;
  auto it = r.distances->find(endpoint);
  EXPECT_NE(it, r.distances->end());
  return it == r.distances->end() ? std::nullopt : std::optional<i32>(it->second);
}

TEST(ProcessExplicitPath, HopsAndTotals) {
  ExplicitPathFixture f;
  // The links built by connect carry no TE metric, so asking for the te metric makes the strict
  // hop fail.
  CandidatePath te = explicit_cp({strict("10.0.1.2")});
  te.metric = "te";
  CandidatePath hop_count = te;
  // Expected 2: one per link, H-A then A-E.
  hop_count.metric = "hop-count";
  CandidatePath single_path = explicit_cp({loose("10.255.0.6")});
  single_path.multipath_limit = 1;
  // Loose hop to C with one path allowed: H-B-C (or H-D-C) 10, then C-E 1, total 11.
  CandidatePath single_path_via = explicit_cp({loose("10.255.0.4")});
  single_path_via.multipath_limit = 1;
  CandidatePath rsvp_anycast = explicit_cp({loose("10.255.0.99")});
  rsvp_anycast.rsvp_te = true;
  // A negative metric must not lower the total: shortest-path runs never take such a link.
  ExplicitPathFixture negative;
  // front() is the H-A link. A strict hop over it must fail instead of lowering the total to -50
  // plus 10.
  negative.db[1].isis_links["H"].front().bgp_ls_attributes->igp_metric = -50;

  struct Case {
    const char* name;
    CandidatePath cp;
    std::optional<i32> distance;  // absent: the path fails
  };
  // Traces: no hops gives H-B-C-E or H-D-C-E, 5+5+1=11. Excluding B and D before loose C gives
  // H-A-E-C 21 plus C-E 1, so 22. Excluding C before loose B gives H-B 5, then B-C-E 6 with C
  // allowed again, so 11. Loose A then C gives 10+11+1=22.
  const std::vector<Case> cases = {
      {"no hops: one run", explicit_cp({}), 11},
      {"strict hop, then the last run", explicit_cp({strict("10.0.1.2")}), 20},
      {"strict hops up to the endpoint", explicit_cp({strict("10.0.1.2"), strict("10.0.2.2")}), 20},
      {"strict hop by IPv6 neighbour address", explicit_cp({strict("2001:db8:1::2")}), 20},
      {"strict hop without a matching link", explicit_cp({strict("10.0.99.99")}), std::nullopt},
      {"strict hop after an exclusion", explicit_cp({exclude("10.255.0.3"), strict("10.0.3.2")}),
       std::nullopt},
      {"strict hop over a link without the TE metric", te, std::nullopt},
      {"hop count costs one per link", hop_count, 2},
      {"exclusions steer the next loose segment",
       explicit_cp({exclude("10.255.0.3"), exclude("10.255.0.5"), loose("10.255.0.4")}), 22},
      {"exclusions end with the loose segment",
       explicit_cp({exclude("10.255.0.4"), loose("10.255.0.3")}), 11},
      {"exclusions reach the last segment", explicit_cp({exclude("10.255.0.4")}), 20},
      {"loose hops", explicit_cp({loose("10.255.0.2"), loose("10.255.0.4")}), 22},
      {"loose hop to an unreachable node", explicit_cp({loose("10.255.0.8")}), std::nullopt},
      {"loose hop to an unknown address", explicit_cp({loose("10.255.0.50")}), std::nullopt},
      {"loose hop outside the flooding domain", explicit_cp({loose("10.255.0.13")}), std::nullopt},
      {"equal-cost anycast loose hop counts once", explicit_cp({loose("10.255.0.99")}), 20},
      {"RSVP-TE refuses an anycast loose hop", rsvp_anycast, std::nullopt},
      {"hops without type or address are skipped",
       explicit_cp({hop(std::nullopt, "10.0.1.2"), hop("strict", std::nullopt)}), 11},
      {"total stops at unreachable", explicit_cp({strict("10.0.8.2")}), kUnreachable},
      {"single path: a loose hop to the endpoint itself", single_path, 11},
      {"single path: loose hop, then the endpoint", single_path_via, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endpoint_distance(process_explicit_path(kHeadend, kEndpoint, 1, f.db, &c.cp)),
              c.distance)
        << c.name;
  }
  // Runs on the copied fixture whose H-A link has metric -50.
  const CandidatePath over_negative = explicit_cp({strict("10.0.1.2")});
  EXPECT_EQ(
      endpoint_distance(process_explicit_path(kHeadend, kEndpoint, 1, negative.db, &over_negative)),
      std::nullopt)
      << "strict hop over a link with a negative metric";
}

TEST(ProcessExplicitPath, WithoutHopsMatchesOneRun) {
  ExplicitPathFixture f;
  // A null candidate path means a single run from H to E.
  const SpfResult r = process_explicit_path(kHeadend, kEndpoint, 1, f.db, nullptr);
  ASSERT_TRUE(r.distances);
  DistanceMap expected;
  // The distance map holds every level-2 node of the topology, but only the headend and the
  // endpoint carry values. Off-path nodes read kUnreachable.
  for (const char* id : {"A", "B", "C", "D", "F", "G"}) expected[id] = kUnreachable;
  expected["H"] = 0;
  expected["E"] = 11;
  EXPECT_EQ(*r.distances, expected);
  EXPECT_EQ(pred_ids(*r.prev, "E"), std::vector<std::string>{"C"});
  // C has two predecessors, B and D, at equal cost 10. A has none because it is not on a
  // least-cost way to E.
  EXPECT_EQ(pred_ids(*r.prev, "C").size(), 2u);
  EXPECT_EQ(pred_ids(*r.prev, "B"), std::vector<std::string>{"H"});
  EXPECT_EQ(pred_ids(*r.prev, "D"), std::vector<std::string>{"H"});
  EXPECT_FALSE(r.prev->count("A"));
}

TEST(ProcessExplicitPath, StrictHopToTheEndpointMakesNoRun) {
  ExplicitPathFixture f;
  const CandidatePath cp = explicit_cp({strict("10.0.1.2"), strict("10.0.2.2")});
  const SpfResult r = process_explicit_path(kHeadend, kEndpoint, 1, f.db, &cp);
  ASSERT_TRUE(r.prev);
  // Only the two hop links are recorded, E from A and A from H. Once the strict hops reach the
  // endpoint, no further run adds nodes.
  ASSERT_EQ(r.prev->size(), 2u);
  EXPECT_EQ(r.prev->at("E").at(0).second.route_key, "A-E");
  EXPECT_EQ(r.prev->at("A").at(0).second.route_key, "H-A");
}

TEST(ProcessExplicitPath, EqualCostLooseHops) {
  ExplicitPathFixture f;
  // Both anycast nodes become current; the last runs from A and from C merge into E.
  const CandidatePath anycast = explicit_cp({loose("10.255.0.99")});
  SpfResult r = process_explicit_path(kHeadend, kEndpoint, 1, f.db, &anycast);
  ASSERT_TRUE(r.prev);
  // E keeps both anycast owners as predecessors in the order A, C. A's own predecessor is H.
  EXPECT_EQ(pred_ids(*r.prev, "E"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(pred_ids(*r.prev, "A"), std::vector<std::string>{"H"});

  // Two equal-cost ways to C: an RSVP-TE path keeps one predecessor per node.
  CandidatePath cp = explicit_cp({loose("10.255.0.4")});
  r = process_explicit_path(kHeadend, kEndpoint, 1, f.db, &cp);
  ASSERT_TRUE(r.prev);
  EXPECT_EQ(pred_ids(*r.prev, "C").size(), 2u);
  cp.rsvp_te = true;
  r = process_explicit_path(kHeadend, kEndpoint, 1, f.db, &cp);
  ASSERT_TRUE(r.prev);
  // With RSVP-TE only one of B and D stays before C, and E's distance is still 11.
  EXPECT_EQ(pred_ids(*r.prev, "C").size(), 1u);
  EXPECT_EQ(r.distances->at("E"), 11);
}

TEST(ProcessExplicitPath, OspfStrictHopThroughLanPseudonode) {
  ExplicitPathFixture f;
  const CandidatePath cp = explicit_cp({strict("10.9.0.3")});
  const SpfResult r = process_explicit_path({"R1", "ospf", "area_0"},
                                            node_endpoint("R3", "ospf", "area_0", 2), 2, f.db, &cp);
  ASSERT_TRUE(r.distances);
  EXPECT_EQ(r.distances->at("R3"), 7);
  EXPECT_EQ(r.distances->at("R1"), 0);
  // R2 is the DR named by the link, yet it is left unreachable: the hop goes R1, pseudonode, R3.
  EXPECT_EQ(r.distances->at("R2"), kUnreachable);
  EXPECT_EQ(pred_ids(*r.prev, "R3"), std::vector<std::string>{"R2d10.9.0.2"});
  EXPECT_EQ(pred_ids(*r.prev, "R2d10.9.0.2"), std::vector<std::string>{"R1"});
}

TEST(ProcessExplicitPath, StrictHopSkipsLevel1AdjacencyOfLevel12Routers) {
  ExplicitPathFixture f;
  const CandidatePath cp = explicit_cp({strict("10.3.0.2")});
  const SpfResult r = process_explicit_path({"P", "isis", "l1_l2"},
                                            node_endpoint("Q", "isis", "l2", 3), 3, f.db, &cp);
  // 3 is the level-2 adjacency's metric, not the cheaper level-1 one's 1.
  EXPECT_EQ(endpoint_distance(r, "Q"), 3);
}

TEST(ProcessExplicitPath, LooseHopAtUnreachableFails) {
  ExplicitPathFixture f;
  // G is in the domain but has no links: its distance is unreachable, which fails the hop even
  // though G is the endpoint.
  const CandidatePath cp = explicit_cp({loose("10.255.0.8")});
  EXPECT_EQ(
      endpoint_distance(
          process_explicit_path(kHeadend, node_endpoint("G", "isis", "l2", 1), 1, f.db, &cp), "G"),
      std::nullopt);
}

TEST(ProcessExplicitPath, SinglePathAvoidsLaterLooseHops) {
  ExplicitPathFixture f;
  // Topology 4: S-Y 1, Y-X 1, S-W 5, W-X 5, Y-T 1. With one path allowed, the way to X may not
  // pass Y, which a later loose hop names.
  CandidatePath cp = explicit_cp({loose("10.4.0.1"), loose("10.4.0.2")});
  const HeadendStruct s{"S", "isis", "l2"};
  const EndpointDict t = node_endpoint("T", "isis", "l2", 4);
  // With no limit: S-Y-X 2, then X-Y 1, then Y-T 1, total 4.
  EXPECT_EQ(endpoint_distance(process_explicit_path(s, t, 4, f.db, &cp), "T"), 4);
  cp.multipath_limit = 1;
  const SpfResult r = process_explicit_path(s, t, 4, f.db, &cp);
  // With one path the way to X avoids Y: S-W-X 10, then X-Y 1 and Y-T 1, total 12.
  EXPECT_EQ(endpoint_distance(r, "T"), 12);
  EXPECT_EQ(pred_ids(*r.prev, "X"), std::vector<std::string>{"W"});
  EXPECT_EQ(pred_ids(*r.prev, "Y"), std::vector<std::string>{"X"});

  // Nor may it come back through a node it passed: from X, T is only reachable over Y again.
  CandidatePath back = explicit_cp({loose("10.4.0.1")});
  EXPECT_EQ(endpoint_distance(process_explicit_path(s, t, 4, f.db, &back), "T"), 4);
  back.multipath_limit = 1;
  // With one path, S-Y-X already passed Y, and T is reachable from X only over Y, so the path
  // fails.
  EXPECT_EQ(endpoint_distance(process_explicit_path(s, t, 4, f.db, &back), "T"), std::nullopt);
}

TEST(ProcessExplicitPath, UnknownHopTypeFails) {
  ExplicitPathFixture f;
  const CandidatePath cp = explicit_cp({hop("LOOSE", "10.255.0.2")});
  testing::internal::CaptureStdout();
  const SpfResult r = process_explicit_path(kHeadend, kEndpoint, 1, f.db, &cp);
  // The type string is compared case-sensitively. The refusal is printed to stdout and leaves both
  // maps absent.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown explicit path index type LOOSE\n");
  EXPECT_FALSE(r.distances);
  EXPECT_FALSE(r.prev);
}

TEST(ProcessExplicitPath, UnknownTopologyFails) {
  ExplicitPathFixture f;
  const SpfResult r = process_explicit_path(kHeadend, kEndpoint, 5, f.db, nullptr);
  EXPECT_FALSE(r.distances);
}

using Pred = std::pair<std::string, IgpLink>;

// A predecessor map for one segment, read backwards from E.
PrevMap chain_segment() {
  // E has equal-cost predecessors A (one hop from H) and C (two hops, through B); the walk stops
  // at H, whose own predecessor Z lies beyond the segment's start.
  PrevMap s;
  s["E"] = {{"A", link("A", "E", 1, "")}, {"C", link("C", "E", 1, "")}};
  s["A"] = {{"H", link("H", "A", 1, "")}};
  s["C"] = {{"B", link("B", "C", 1, "")}};
  s["B"] = {{"H", link("H", "B", 1, "")}};
  s["H"] = {{"Z", link("Z", "H", 1, "")}};
  return s;
}

TEST(UpdateCumPrev, StopsWhenTheStopNodeIsTaken) {
  PrevMap cum;
  cum["E"] = {{"X", link("X", "E", 1, "")}};
  // The walk starts at E and stops at H. The returned map equals cum, which is filled in place,
  // and new predecessors are appended after existing ones, so E reads X, A, C.
  const PrevMap merged = update_cum_prev("H", "E", cum, chain_segment());
  EXPECT_EQ(merged, cum);
  EXPECT_EQ(pred_ids(cum, "E"), (std::vector<std::string>{"X", "A", "C"}));
  EXPECT_EQ(pred_ids(cum, "A"), std::vector<std::string>{"H"});
  EXPECT_EQ(pred_ids(cum, "C"), std::vector<std::string>{"B"});
  // B was still queued when H ended the walk.
  EXPECT_FALSE(cum.count("B"));
  EXPECT_FALSE(cum.count("H"));
}

TEST(UpdateCumPrev, EmptySegmentAndWalkLimit) {
  PrevMap cum;
  // An empty segment adds nothing and returns the empty cumulative map.
  EXPECT_TRUE(update_cum_prev("H", "E", cum, PrevMap{}).empty());

  PrevMap chain;
  // A chain n0 to n299 with 299 predecessor entries, walked back from n299.
  for (int i = 1; i < 300; ++i) {
    const std::string from = "n" + std::to_string(i - 1), to = "n" + std::to_string(i);
    chain[to] = {{from, link(from, to, 1, "")}};
  }
  update_cum_prev("n0", "n299", cum, chain);
  // The walk stops after 255 nodes: n299 down to n45 (299-45+1=255), so n44 is left out.
  EXPECT_EQ(cum.size(), 255u);
  EXPECT_TRUE(cum.count("n45"));
  EXPECT_FALSE(cum.count("n44"));
}

}  // namespace
