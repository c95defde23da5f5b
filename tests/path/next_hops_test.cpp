// Next hops of a path request and the links a disjoint path walked, recorded as a chosen path;
// on small drawn topologies; compare_spf_results against stored next hops.

#include "path/next_hops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "path/spf_fixture.h"

namespace qv {
namespace next_hops_test {
namespace {

using namespace spf_test;

// Default headend for the helpers below: node S in the IS-IS level-2 table, where the S-based
// topologies start.
const HeadendStruct kS{"S", "isis", "l2"};

// Wrapper so each test names only what it varies. A null cp gives a plain shortest-path run, and
// no cache or disjoint tables are passed unless a test supplies them.
DistancesPrevNexthops request(const TopologyDatabase& db, const EndpointDict& e,
                              const CandidatePath* cp, DisjointGroupTable* dg = nullptr,
                              MeshDisjointGroupTable* mdg = nullptr, SpfCacheTable* cache = nullptr,
                              const HeadendStruct* h = &kS) {
  // The library takes the cache before the two disjoint tables, the reverse of this helper's
  // parameter order, so the arguments are re-sequenced here.
  return get_distances_prev_nexthops(h, kTopo, e, db, cp, cache, dg, mdg);
}

// The request, then the recording its caller makes once the path is chosen.
DistancesPrevNexthops request_and_record(const TopologyDatabase& db, const EndpointDict& e,
                                         const CandidatePath& cp, DisjointGroupTable& dg,
                                         MeshDisjointGroupTable* mdg = nullptr,
                                         const HeadendStruct* h = &kS) {
  DistancesPrevNexthops r = request(db, e, &cp, &dg, mdg, nullptr, h);
  // record_path_usage takes a mesh table by reference. When the caller passes none, this local
  // table receives any mesh records and is dropped on return.
  MeshDisjointGroupTable scratch;
  DisjointUsageLedger ledger;
  // Records the request's walked links under the path name P, from h->node_id to the endpoint.
  // Because h is dereferenced, this helper needs a headend; the no-headend row calls request
  // alone.
  record_path_usage(dg, mdg ? *mdg : scratch, ledger, kTopo, cp, h->node_id, e.endpoint,
                    r.walked_links, "P");
  return r;
}

// PathOptionOtherThanDynamicIsAnExplicitPath shows that only this exact option string gives
// shortest-path distances to the nodes on the way. Every other string is handled as an explicit
// path.
CandidatePath dynamic_path() {
  CandidatePath cp;
  cp.path_option = "dynamic";
  cp.setup_priority = 0;
  return cp;
}

CandidatePath disjoint_path(Disjoint d) {
  CandidatePath cp = dynamic_path();
  cp.disjoint = d;
  return cp;
}

// The rows of RecordsLinkUsagesOncePerValue show what each field does. The three flags turn on
// recording of links, nodes and SRLGs, in that order, and the two optionals bound an SRLG range.
// The leading 1 is the key that puts entries in dg[kTopo][1].
const Disjoint kAll{1, true, true, true, std::nullopt, std::nullopt};

// S > A > D with SRLGs 1, 2, 3 on S>A and 3, 4 on A>D.
TopologyDatabase chain() {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  // Z is in the level-2 table but has no links, so it is a known but unreachable endpoint.
  add_nodes(t.isis_l2_nodes, {"S", "A", "D", "Z"});
  t.isis_links["S"] = {link("S", "A")};
  // SRLG 3 is on both links, so recording one path must drop the second 3.
  t.isis_links["S"][0].bgp_ls_attributes->srlg = std::vector<i64>{1, 2, 3};
  t.isis_links["A"] = {link("A", "D")};
  t.isis_links["A"][0].bgp_ls_attributes->srlg = std::vector<i64>{3, 4};
  return db;
}

TEST(NextHops, SquareHoldsBothLinksOfTheHeadend) {
  const DistancesPrevNexthops r = request(square(), endpoint("D", "isis", "l2"), nullptr);
  ASSERT_TRUE(r.nexthops);
  // Both equal-cost first hops of S are kept, each keyed by route key with the node the link leads
  // to.
  EXPECT_EQ(*r.nexthops, (NexthopMap{{"S", {{"[E][L2]S>A", "A"}, {"[E][L2]S>B", "B"}}},
                                     {"A", {{"[E][L2]A>D", "D"}}},
                                     {"B", {{"[E][L2]B>D", "D"}}}}));
  EXPECT_EQ(r.distances->at("D"), 2);
  // D's predecessors come back B before A, and the test holds that order.
  EXPECT_EQ(preds(*r.prev, "D"), (std::vector<std::string>{"B", "A"}));
}

TEST(NextHops, NoPathGivesNothingAndRecordsNothing) {
  const TopologyDatabase db = chain();
  const CandidatePath cp = disjoint_path(kAll);
  // This copy has no path_option but does carry an explicit path index, and it still yields
  // nothing. An explicit index list alone does not make an explicit path.
  CandidatePath no_option = cp;
  no_option.path_option.reset();
  no_option.explicit_path_indexes = std::vector<ExplicitPathIndex>{{1, "loose", "10.0.A"}};
  struct Row {
    const char* name;
    const HeadendStruct* headend;
    EndpointDict endpoint;
    const CandidatePath* cp;
  };
  // Z exists but is unreachable, and Q is in no node table. The third endpoint has no level, the
  // fourth row has no headend and the last has no path option. Each row must give null distances
  // and prev, no next hops, no walked links and an untouched disjoint table.
  const std::vector<Row> rows = {
      {"unreachable endpoint", &kS, endpoint("Z", "isis", "l2"), &cp},
      {"endpoint outside the domain", &kS, endpoint("Q", "isis", "l2"), &cp},
      {"endpoint without level", &kS, endpoint("D", "isis", std::nullopt), &cp},
      {"no headend", nullptr, endpoint("D", "isis", "l2"), &cp},
      {"no path_option", &kS, endpoint("D", "isis", "l2"), &no_option},
  };
  for (const Row& row : rows) {
    // A fresh table per row, so each emptiness check sees only its own row's request.
    DisjointGroupTable dg;
    const DistancesPrevNexthops r =
        request(db, row.endpoint, row.cp, &dg, nullptr, nullptr, row.headend);
    EXPECT_EQ(r.distances, nullptr) << row.name;
    EXPECT_EQ(r.prev, nullptr) << row.name;
    EXPECT_FALSE(r.nexthops) << row.name;
    EXPECT_TRUE(r.walked_links.empty()) << row.name;
    EXPECT_TRUE(dg.empty()) << row.name;
  }
}

TEST(NextHops, EndpointAtTheHeadendHasNoNextHops) {
  DisjointGroupTable dg;
  const CandidatePath cp = disjoint_path(kAll);
  // The endpoint is the headend itself. The map exists but is empty, and with no walked links,
  // recording adds no group entry.
  const DistancesPrevNexthops r = request_and_record(chain(), endpoint("S", "isis", "l2"), cp, dg);
  ASSERT_TRUE(r.nexthops);
  EXPECT_TRUE(r.nexthops->empty());
  EXPECT_TRUE(dg.empty());
}

TEST(NextHops, PathOptionOtherThanDynamicIsAnExplicitPath) {
  // An explicit path leaves the nodes on the way at the unreachable cost.
  for (const char* option : {"dynamic", "Dynamic", "explicit", ""}) {
    CandidatePath cp = dynamic_path();
    cp.path_option = option;
    const DistancesPrevNexthops r = request(chain(), endpoint("D", "isis", "l2"), &cp);
    ASSERT_TRUE(r.nexthops) << option;
    EXPECT_EQ(r.distances->at("D"), 2) << option;
    // For option dynamic, A reads 1 along S>A. For Dynamic, explicit and the empty string, A stays
    // at kUnreachable, while D still reads 2 and the two next-hop entries for S and A remain.
    EXPECT_EQ(r.distances->at("A"), std::string(option) == "dynamic" ? 1 : kUnreachable) << option;
    EXPECT_EQ(r.nexthops->size(), 2u) << option;
  }
}

// The compact form hands on the run itself (read by index) for shortest-path requests and the text
// maps for explicit paths, with the same next hops as the text form.
TEST(NextHops, CompactFormHandsOnTheRunOrTheExplicitMaps) {
  const TopologyDatabase db = chain();
  const EndpointDict to_d = endpoint("D", "isis", "l2");
  CandidatePath explicit_path = dynamic_path();
  explicit_path.path_option = "explicit";
  const CandidatePath dynamic = dynamic_path();
  // Three requests: a null path, a dynamic path and an explicit path. The first two must hand on
  // the run and the third the explicit maps.
  for (const CandidatePath* cp : {static_cast<const CandidatePath*>(nullptr), &dynamic,
                                  static_cast<const CandidatePath*>(&explicit_path)}) {
    // Each kind gets a fresh cache, so no run from an earlier pass can be handed on.
    SpfCacheTable cache;
    const CompactDistancesPrevNexthops compact =
        get_compact_distances_prev_nexthops(&kS, kTopo, to_d, db, cp, &cache, nullptr, nullptr);
    const DistancesPrevNexthops text = request(db, to_d, cp);
    ASSERT_TRUE(compact.nexthops);
    EXPECT_EQ(*compact.nexthops, *text.nexthops);
    if (cp == &explicit_path) {
      EXPECT_FALSE(compact.run);
      EXPECT_EQ(*compact.explicit_path.distances, *text.distances);
      continue;
    }
    ASSERT_TRUE(compact.run);
    EXPECT_FALSE(compact.explicit_path.distances);
    const SpfRun& run = *compact.run;
    // The run is read by dense index: index_of turns a name into the index that dist, preds_of,
    // name and link use. In chain, D is reached only from A over A>D, at a total of 2.
    const u32 d = static_cast<u32>(run.index_of("D"));
    EXPECT_EQ(run.dist[d], 2);
    ASSERT_EQ(run.preds_of(d).size(), 1u);
    EXPECT_EQ(run.name(run.preds_of(d)[0].node), "A");
    EXPECT_EQ(run.link(run.preds_of(d)[0].link).route_key, "[E][L2]A>D");
  }
}

TEST(NextHops, RecordsLinkUsagesOncePerValue) {
  struct Row {
    const char* name;
    Disjoint disjoint;
    DisjointGroup expected;
  };
  // Walked links come endpoint side first (A>D, then S>A). So SRLGs gather as 3, 4 from A>D, then
  // 1, 2 from S>A, with its 3 dropped as a repeat: {3, 4, 1, 2}. The range 2..3 drops 2 and 3,
  // leaving {4, 1}. A missing maximum or the inverted 3..2 applies no range. Only the transit node
  // A is listed, never S or D, and the unset association source is recorded as 0.0.0.0.
  const std::vector<Row> rows = {
      {"all flags, no range", kAll, {"0.0.0.0", {"[E][L2]A>D", "[E][L2]S>A"}, {"A"}, {3, 4, 1, 2}}},
      {"range 2..3 ignored",
       {1, true, true, true, 2, 3},
       {"0.0.0.0", {"[E][L2]A>D", "[E][L2]S>A"}, {"A"}, {4, 1}}},
      {"only a minimum",
       {1, false, false, true, 2, std::nullopt},
       {"0.0.0.0", {}, {}, {3, 4, 1, 2}}},
      {"inverted range", {1, false, false, true, 3, 2}, {"0.0.0.0", {}, {}, {3, 4, 1, 2}}},
      {"nodes only",
       {1, false, true, false, std::nullopt, std::nullopt},
       {"0.0.0.0", {}, {"A"}, {}}},
  };
  for (const Row& row : rows) {
    DisjointGroupTable dg;
    const CandidatePath cp = disjoint_path(row.disjoint);
    // A second path of the same association source extends the same entry without repeats.
    request_and_record(chain(), endpoint("D", "isis", "l2"), cp, dg);
    request_and_record(chain(), endpoint("D", "isis", "l2"), cp, dg);
    // Recording the same path twice leaves one entry whose links, nodes and SRLGs hold no repeats.
    ASSERT_EQ(dg[kTopo][1].size(), 1u) << row.name;
    EXPECT_EQ(dg[kTopo][1][0], row.expected) << row.name;
  }
}

TEST(NextHops, AssociationSourceSelectsTheEntry) {
  DisjointGroupTable dg;
  CandidatePath cp = disjoint_path({1, false, true, false, std::nullopt, std::nullopt});
  request_and_record(chain(), endpoint("D", "isis", "l2"), cp, dg);
  cp.assoc_source = "10.1.1.1";
  request_and_record(chain(), endpoint("D", "isis", "l2"), cp, dg);
  cp.assoc_source = "0.0.0.0";
  request_and_record(chain(), endpoint("D", "isis", "l2"), cp, dg);
  ASSERT_EQ(dg[kTopo][1].size(), 2u);
  EXPECT_EQ(dg[kTopo][1][0].assoc_source, "0.0.0.0");
  EXPECT_EQ(dg[kTopo][1][1].assoc_source, "10.1.1.1");
  // The request alone records nothing; it lists the walked links, endpoint side first.
  DisjointGroupTable untouched;
  const DistancesPrevNexthops r = request(chain(), endpoint("D", "isis", "l2"), &cp, &untouched);
  EXPECT_TRUE(untouched.empty());
  // Each usage pairs a route key with the node its link leads to; the third part stays empty on
  // these paths.
  EXPECT_EQ(r.walked_links,
            (std::vector<LinkUsage>{{"[E][L2]A>D", "D", {}}, {"[E][L2]S>A", "A", {}}}));
}

TEST(NextHops, MeshTemplatesShareEntriesOfOtherTemplates) {
  const TopologyDatabase db = square();
  const EndpointDict d = endpoint("D", "isis", "l2");
  MeshDisjointGroupTable mdg;
  DisjointGroupTable dg;
  CandidatePath cp = disjoint_path({1, false, true, false, std::nullopt, std::nullopt});
  cp.mesh_template = "T1";
  request_and_record(db, d, cp, dg, &mdg);
  // Two walked entries (B>D, S>B), no entry of another template: one new entry each.
  ASSERT_EQ(mdg[kTopo][1].size(), 2u);
  EXPECT_EQ(mdg[kTopo][1][0], (MeshDisjointGroup{"T1", "S", "D", {}, {}, {}}));
  // Only the usage of S>B lists a node: B is transit, while D is the endpoint and is not listed.
  EXPECT_EQ(mdg[kTopo][1][1], (MeshDisjointGroup{"T1", "S", "D", {}, {"B"}, {}}));
  // Mesh paths record only into the mesh table, so dg stays empty.
  EXPECT_TRUE(dg.empty());

  cp.mesh_template = "T2";
  const DistancesPrevNexthops second = request_and_record(db, d, cp, dg, &mdg);
  // T2 must avoid node B, which a T1 entry holds, so D is reached from A alone.
  EXPECT_EQ(preds(*second.prev, "D"), (std::vector<std::string>{"A"}));  // avoids B
  // No entry is added: T2's record extends T1's first entry, which now holds A.
  ASSERT_EQ(mdg[kTopo][1].size(), 2u);
  EXPECT_EQ(mdg[kTopo][1][0], (MeshDisjointGroup{"T1", "S", "D", {}, {"A"}, {}}));

  cp.mesh_template = "T3";
  // With A and B both held by T1 entries, T3 has no way to D and gets no next hops.
  EXPECT_FALSE(request_and_record(db, d, cp, dg, &mdg).nexthops);
}

TEST(NextHops, MultiTopologyRecordsTheCompanionsSrlgs) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "D"});
  IgpLink l = link("S", "D", 1, "-L");
  l.multi_topology_id = 2;
  l.bgp_ls_attributes->lsattr_local_link_id = 7;
  l.bgp_ls_attributes->srlg = std::vector<i64>{1};
  // c keeps the default multi-topology id and shares local link id 7 with l, which is what ties
  // the two together.
  IgpLink c = link("S", "D", 1, "-C");
  c.bgp_ls_attributes->lsattr_local_link_id = 7;
  c.bgp_ls_attributes->srlg = std::vector<i64>{5, 1, 6};
  t.isis_links["S"] = {l, c};
  DisjointGroupTable dg;
  const CandidatePath cp = disjoint_path({1, false, false, true, 6, 9});
  // With multi-topology 2 the path takes l, with its SRLG 1. Then c's 5, 1, 6 are added, with 1
  // dropped as a repeat and 6 dropped by the range 6..9, giving {1, 5}.
  request_and_record(db, endpoint("D", "isis", "l2", 2), cp, dg);
  EXPECT_EQ(dg[kTopo][1][0].srlgs, (std::vector<i64>{1, 5}));
  // Without a multi-topology id the path takes the mt-0 link and no companion is looked at.
  DisjointGroupTable plain;
  // Here c is walked directly: 5 and 1 are kept, and 6 falls inside 6..9 and is dropped.
  request_and_record(db, endpoint("D", "isis", "l2"), cp, plain);
  EXPECT_EQ(plain[kTopo][1][0].srlgs, (std::vector<i64>{5, 1}));
}

// S = n000 > n001 > ... > n<length>, the endpoint last.
TopologyDatabase line(int length) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  auto id = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%03d", i);
    return std::string(buf);
  };
  // Creates nodes n000 to n<length>, each linked to the next and the last to nothing; operator[]
  // inserts a default node for each id.
  for (int i = 0; i <= length; ++i) {
    t.isis_l2_nodes[id(i)];
    if (i < length) t.isis_links[id(i)] = {link(id(i), id(i + 1))};
  }
  return db;
}

TEST(NextHops, WalkStopsAtItsTwoHundredFiftyFifthNode) {
  const HeadendStruct h{"n000", "isis", "l2"};
  const CandidatePath cp = disjoint_path({1, true, false, false, std::nullopt, std::nullopt});
  for (int length : {254, 255, 256}) {
    char end[16];
    std::snprintf(end, sizeof end, "n%03d", length);
    DisjointGroupTable dg;
    const DistancesPrevNexthops r =
        request_and_record(line(length), endpoint(end, "isis", "l2"), cp, dg, nullptr, &h);
    // With length 254 the line has 255 nodes and 254 links and is answered in full. At 255 or 256
    // the walk passes its limit, and the request gives no next hops and no distances at all.
    EXPECT_EQ(r.nexthops.has_value(), length == 254) << length;
    EXPECT_EQ(r.distances != nullptr, length == 254) << length;
    // A walk cut off at the limit lists nothing, so nothing of it is recorded.
    EXPECT_EQ(r.walked_links.size(), length == 254 ? 254u : 0u) << length;
    EXPECT_EQ(dg.empty(), length != 254) << length;
  }
}

TEST(NextHops, WideEqualCostFabricWalksEachNodeOnce) {
  // Twelve stages of two nodes, every node linked to both of the next stage: 4096 paths.
  TopologyDatabase db;
  Topology& t = db[kTopo];
  auto id = [](int stage, int side) {
    return "s" + std::to_string(stage) + "_" + std::to_string(side);
  };
  add_nodes(t.isis_l2_nodes, {"S", "D"});
  for (int stage = 0; stage < 12; ++stage) {
    for (int side = 0; side < 2; ++side) {
      t.isis_l2_nodes[id(stage, side)];
      // Only stage 0 is reached from S, and only stage 11 reaches D.
      if (stage == 0) t.isis_links["S"].push_back(link("S", id(0, side)));
      if (stage == 11) {
        t.isis_links[id(stage, side)] = {link(id(stage, side), "D")};
      } else {
        t.isis_links[id(stage, side)] = {link(id(stage, side), id(stage + 1, 0)),
                                         link(id(stage, side), id(stage + 1, 1))};
      }
    }
  }
  const DistancesPrevNexthops r = request(db, endpoint("D", "isis", "l2"), nullptr);
  ASSERT_TRUE(r.nexthops);
  // Next hops are kept per node, not per path. S and the 24 stage nodes each hold one entry, 25 in
  // all, though 2^12 = 4096 equal-cost paths run through them, and D has none.
  EXPECT_EQ(r.nexthops->size(), 25u);
  // A middle node links to both nodes of the next stage at equal cost, so both hops are kept.
  EXPECT_EQ(r.nexthops->at("s3_1").size(), 2u);
}

TEST(NextHops, CompareWithStoredNextHops) {
  // S > D direct and S > A > D, all of metric 1; X cannot reach D.
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "A", "D", "X"});
  t.isis_links["S"] = {link("S", "D"), link("S", "A")};
  t.isis_links["A"] = {link("A", "D")};
  const EndpointDict d = endpoint("D", "isis", "l2");
  const NexthopMap via_a = {{"S", {{"[E][L2]S>A", "A"}}}, {"A", {{"[E][L2]A>D", "D"}}}};
  const NexthopMap both = {{"S", {{"[E][L2]S>A", "A"}, {"[E][L2]S>D", "D"}}},
                           {"A", {{"[E][L2]A>D", "D"}}}};
  const NexthopMap direct = {{"S", {{"[E][L2]S>D", "D"}}}};
  struct Row {
    const char* name;
    std::string node;
    NexthopMap stored;
    bool same;
  };
  // From S, the run's only hop is the direct S>D at cost 1. It matches direct, and also both,
  // which lists S>D among its links; via_a lists only S>A from S, so it fails. From A, the run's
  // A>D is in via_a. Direct has no entry for A, and X has no path, so both of those fail.
  const std::vector<Row> rows = {
      {"same next hops", "S", direct, true},
      {"from A along the stored path", "A", via_a, true},
      {"differs, and no stored link reaches the endpoint", "S", via_a, false},
      {"differs, the run's hops are the direct stored links", "S", both, true},
      {"stored map lacks the node", "A", direct, false},
      {"no path from the node", "X", direct, false},
  };
  // One cache serves all rows, so the later runs from S can reuse the first.
  SpfCacheTable cache;
  for (const Row& row : rows) {
    EXPECT_EQ(compare_spf_results(row.node, kTopo, kS, d, db, &cache, row.stored), row.same)
        << row.name;
  }
  // The unconstrained runs go through the cache: three rows ran from S, one miss and two hits.
  EXPECT_EQ(cache.at(kTopo).at("S").hits, 2u);
}

TEST(NextHops, CompareFollowsACyclicMapToTheEnd) {
  // Zero-cost links between C and E make each the other's equal-cost predecessor.
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "C", "E", "D"});
  t.isis_links["S"] = {link("S", "C"), link("S", "E")};
  t.isis_links["C"] = {link("C", "E", 0), link("C", "D")};
  t.isis_links["E"] = {link("E", "C", 0)};
  const EndpointDict d = endpoint("D", "isis", "l2");
  // The unconstrained map holds C>E and E>C at equal cost, a loop that compare_spf_results must
  // walk through and still report a match.
  const DistancesPrevNexthops r = request(db, d, nullptr);
  ASSERT_TRUE(r.nexthops);
  ASSERT_EQ(r.nexthops->at("C").count("[E][L2]C>E"), 1u);
  ASSERT_EQ(r.nexthops->at("E").count("[E][L2]E>C"), 1u);
  // No cache is passed here, and the comparison still succeeds with null.
  EXPECT_TRUE(compare_spf_results("S", kTopo, kS, d, db, nullptr, *r.nexthops));
}

}  // namespace
}  // namespace next_hops_test
}  // namespace qv
