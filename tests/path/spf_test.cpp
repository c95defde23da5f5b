// Shortest-path runs on small drawn topologies: predecessor order, single-path mode, the SPF
// cache, the choice of domain, LAN pseudonodes, multi-topology and companion links, level-1
// adjacencies, overload, disjointness, the headend line and the reachability test.

#include "path/spf.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "path/run_caches.h"
#include "path/spf_fixture.h"
#include "topology/bandwidth_write.h"

namespace qv {
namespace {

using namespace spf_test;

// Empty list passed for both string-list arguments of shortest_path; the second of them is the
// excluded-node list, as ExcludedNodesMatchTheRemoteRouterId shows by passing its own list there.
const std::vector<std::string> kNone;

// Runs shortest_path on topology kTopo with both lists empty; the candidate path, cache and
// disjoint tables stay null unless a test passes them.
SpfResult run(const TopologyDatabase& db, const HeadendStruct& h, const EndpointDict& e,
              const CandidatePath* cp = nullptr, SpfCacheTable* cache = nullptr,
              const DisjointGroupTable* dg = nullptr, const MeshDisjointGroupTable* mdg = nullptr) {
  return shortest_path(h, e, kTopo, db, cp, kNone, kNone, cache, dg, mdg);
}

i32 dist(const SpfResult& r, const std::string& node) { return r.distances->at(node); }

// Minimal candidate path with only setup_priority 0 set, yet passing it makes a constrained run:
// it bypasses the SPF cache and drops a metric-less LAN link, and its priority picks the
// unreserved bandwidth entry that a bandwidth test reads, as the priority-2 run in
// BandwidthWrittenDuringARunIsSeenByItsNextRun shows.
CandidatePath constraints() {
  CandidatePath cp;
  cp.setup_priority = 0;
  return cp;
}

// Headend S and endpoint D, both IS-IS level 2, shared by most tests.
const HeadendStruct kS{"S", "isis", "l2"};
const EndpointDict kToD = endpoint("D", "isis", "l2");

// For both build orders D has two equal-cost predecessors at distance 2, and the plain run lists B
// before A either way; single-path mode keeps only B, and the headend never gets a prev entry.
TEST(ShortestPath, SquareListsTheGreaterEqualCostPredecessorFirst) {
  CandidatePath single = constraints();
  single.rsvp_te = false;
  for (bool a_first : {true, false}) {
    const TopologyDatabase db = square(a_first);
    const SpfResult plain = run(db, kS, kToD);
    EXPECT_EQ(preds(*plain.prev, "D"), (std::vector<std::string>{"B", "A"})) << a_first;
    EXPECT_EQ(dist(plain, "D"), 2);
    EXPECT_EQ(plain.prev->count("S"), 0u);
    const SpfResult one = run(db, kS, kToD, &single);
    EXPECT_EQ(preds(*one.prev, "D"), (std::vector<std::string>{"B"})) << a_first;
    EXPECT_EQ(dist(one, "D"), 2);
  }
}

TEST(ShortestPath, SinglePathModeTriggers) {
  TopologyDatabase db = square();
  // Every link gets unreserved bandwidth 100 in all eight entries, so the bandwidth-10 row passes
  // the check and only tests whether a bandwidth request forces one predecessor.
  for (auto& [node, links] : db[kTopo].isis_links) {
    for (IgpLink& l : links) l.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, 100);
  }
  struct Row {
    const char* name;
    std::function<void(CandidatePath&)> set;
    std::size_t preds_of_d;
  };
  // Each row changes one field; preds_of_d is 2 when D keeps both predecessors and 1 in
  // single-path mode. Bandwidth 0 does not count as a request, while an explicit rsvp_te false,
  // multipath_limit 8, bandwidth 10, auto bandwidth or any Disjoint value each force one.
  const std::vector<Row> rows = {
      {"nothing", [](CandidatePath&) {}, 2},
      {"rsvp_te false", [](CandidatePath& c) { c.rsvp_te = false; }, 1},
      {"multipath_limit", [](CandidatePath& c) { c.multipath_limit = 8; }, 1},
      {"bandwidth", [](CandidatePath& c) { c.bandwidth = 10; }, 1},
      {"bandwidth 0", [](CandidatePath& c) { c.bandwidth = 0; }, 2},
      {"auto bandwidth", [](CandidatePath& c) { c.bandwidth_type = "auto"; }, 1},
      {"disjoint", [](CandidatePath& c) { c.disjoint = Disjoint{}; }, 1},
  };
  for (const Row& row : rows) {
    CandidatePath cp = constraints();
    row.set(cp);
    EXPECT_EQ(preds(*run(db, kS, kToD, &cp).prev, "D").size(), row.preds_of_d) << row.name;
  }
}

TEST(ShortestPath, CacheHitsShareAndMissesOverwrite) {
  TopologyDatabase db = square();
  // S and A go into the level-1 table and S into OSPF area 0, so the later level-1 and OSPF runs
  // from S have a domain.
  add_nodes(db[kTopo].isis_l1_nodes, {"S", "A"});
  add_nodes(db[kTopo].ospf_area_0_nodes, {"S"});
  SpfCacheTable cache;
  // Entries are keyed by topology id and then headend name, so every run from S reads or replaces
  // this one entry.
  auto entry = [&]() -> const SpfCache& { return cache.at(kTopo).at("S"); };

  const SpfResult first = run(db, kS, kToD, nullptr, &cache);
  EXPECT_EQ(entry().protocol, "isis");
  EXPECT_EQ(entry().level, "l2");
  EXPECT_EQ(entry().hits, 0u);
  // Same headend, protocol and level with another destination reuses the entry: hits becomes 1 and
  // both results point at the same distance and prev maps.
  const SpfResult second = run(db, kS, endpoint("A", "isis", "l2"), nullptr, &cache);
  EXPECT_EQ(entry().hits, 1u);
  EXPECT_EQ(second.distances.get(), first.distances.get());
  EXPECT_EQ(second.prev.get(), first.prev.get());

  // Constrained runs and runs without a level leave the cache alone.
  const CandidatePath cp = constraints();
  // A run with a candidate path gets fresh maps instead of the cached ones.
  EXPECT_NE(run(db, kS, kToD, &cp, &cache).distances.get(), first.distances.get());
  // Without a level the run returns no maps at all, and the entry is not touched.
  EXPECT_EQ(run(db, kS, endpoint("D", "isis", std::nullopt), nullptr, &cache).distances, nullptr);
  EXPECT_EQ(entry().hits, 1u);

  // A level-1 run misses the level-2 entry and replaces it, resetting hits to 0; D is not in the
  // level-1 table, so the new map has no D.
  const SpfResult level1 = run(db, kS, endpoint("A", "isis", "l1"), nullptr, &cache);
  EXPECT_EQ(entry().level, "l1");
  EXPECT_EQ(entry().hits, 0u);
  EXPECT_EQ(level1.distances->count("D"), 0u);

  // A protocol word other than "isis" and "ospf" never hits, and stores the run as "ospf".
  run(db, kS, endpoint("S", "bgp", "area_0"), nullptr, &cache);
  run(db, kS, endpoint("S", "bgp", "area_0"), nullptr, &cache);
  EXPECT_EQ(entry().protocol, "ospf");
  EXPECT_EQ(entry().level, "area_0");
  EXPECT_EQ(entry().hits, 0u);
  // OSPF area_0 matches the entry the bgp runs stored as ospf, so this run hits it.
  run(db, kS, endpoint("S", "ospf", "area_0"), nullptr, &cache);
  EXPECT_EQ(entry().hits, 1u);
}

// The index a view keeps of cache entries serves the table it was made with, and is dropped
// when that table is cleared, copied or another one asks.
TEST(ShortestPath, IndexedCacheEntriesFollowTheirTable) {
  const TopologyDatabase db = square();
  CompiledViewCache views;
  auto a = std::make_unique<SpfCacheTable>();
  // shortest_path_run fills table a and returns the result together with the compiled view it ran
  // on.
  const auto r =
      shortest_path_run(kS, kToD, kTopo, db, nullptr, kNone, kNone, a.get(), nullptr, nullptr);
  ASSERT_TRUE(r);
  const CompiledView& view = *r->view;
  // Index of S in that view, which cached_spf_entry takes with the headend, endpoint and database
  // to find the entry.
  const u32 s = static_cast<u32>(view.find("S"));
  auto indexed = [&](SpfCacheTable& t) {
    return cached_spf_entry(t, view, s, kS, kToD, kTopo, db);
  };
  EXPECT_EQ(indexed(*a), &a->at(kTopo).at("S"));

  // A copy has its own entries: the lookup in the copy returns the copy's entry, and the lookup in
  // a afterwards still returns a's own.
  SpfCacheTable copy = *a;
  EXPECT_EQ(indexed(copy), &copy.at(kTopo).at("S"));
  EXPECT_EQ(indexed(*a), &a->at(kTopo).at("S"));

  // After clear the lookup finds nothing until a new run refills the table.
  a->clear();
  EXPECT_EQ(indexed(*a), nullptr);
  shortest_path_run(kS, kToD, kTopo, db, nullptr, kNone, kNone, a.get(), nullptr, nullptr);
  EXPECT_EQ(indexed(*a), &a->at(kTopo).at("S"));

  // A table made where a destroyed one lived is another table.
  a.reset();
  auto b = std::make_unique<SpfCacheTable>();
  EXPECT_EQ(indexed(*b), nullptr);
}

TEST(ShortestPath, CacheDoesNotTellMultiTopologiesApart) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "T"});
  t.isis_links["S"] = {link("S", "T")};
  t.isis_links["S"][0].multi_topology_id = 2;
  SpfCacheTable cache;
  // The first run, with endpoint mt 2, uses the mt-2 link and fills the entry for S.
  EXPECT_EQ(dist(run(db, kS, endpoint("T", "isis", "l2", 2), nullptr, &cache), "T"), 1);
  // Without the cache a run without multi-topology id cannot use the mt-2 link.
  EXPECT_EQ(dist(run(db, kS, endpoint("T", "isis", "l2")), "T"), kUnreachable);
  // The entry is keyed without the multi-topology id, so this run hits it and reports distance 1
  // from the mt-2 run.
  EXPECT_EQ(dist(run(db, kS, endpoint("T", "isis", "l2"), nullptr, &cache), "T"), 1);
  EXPECT_EQ(cache.at(kTopo).at("S").hits, 1u);
}

TEST(ShortestPath, DomainChoice) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l1_nodes, {"in_l1"});
  add_nodes(t.isis_l2_nodes, {"in_l2"});
  add_nodes(t.ospf_area_0_nodes, {"in_area_0"});
  add_nodes(t.ospf_area_non_0_nodes, {"in_area_non_0"});
  struct Row {
    std::string protocol;
    std::optional<std::string> level;
    std::string headend_level;
    std::string table;  // the key the distance map holds besides the headend; "" for no result
  };
  // Worked rules from the rows: IS-IS "l2" picks level 2, "l1_l2" follows the headend's level, and
  // "l1" or any other word such as "area_0" picks level 1; OSPF "area_0" picks area 0, "abr"
  // follows the headend's area, and "l2" picks the non-zero area; "bgp" is handled as OSPF; a
  // missing level gives no result.
  const std::vector<Row> rows = {
      {"isis", "l2", "l1", "in_l2"},          {"isis", "l1_l2", "l1", "in_l1"},
      {"isis", "l1_l2", "l2", "in_l2"},       {"isis", "l1", "l2", "in_l1"},
      {"isis", "area_0", "l2", "in_l1"},      {"isis", std::nullopt, "l2", ""},
      {"ospf", "area_0", "abr", "in_area_0"}, {"ospf", "abr", "area_non_0", "in_area_non_0"},
      {"ospf", "abr", "area_0", "in_area_0"}, {"ospf", "l2", "area_0", "in_area_non_0"},
      {"bgp", "area_0", "l1", "in_area_0"},   {"ospf", std::nullopt, "area_0", ""},
  };
  for (const Row& row : rows) {
    const SpfResult r =
        run(db, {"S", row.protocol, row.headend_level}, endpoint("x", row.protocol, row.level));
    if (row.table.empty()) {
      EXPECT_EQ(r.distances, nullptr);
      EXPECT_EQ(r.prev, nullptr);
      continue;
    }
    ASSERT_NE(r.distances, nullptr);
    // The map holds the headend at 0 and every node of the chosen table, here a single unreachable
    // one, and prev stays empty.
    EXPECT_EQ(*r.distances, (DistanceMap{{"S", 0}, {row.table, kUnreachable}}))
        << row.protocol << " " << row.level.value_or("-") << " " << row.headend_level;
    EXPECT_TRUE(r.prev->empty());
  }
  // Topology id 99 is not in the database, so no maps come back.
  EXPECT_EQ(
      shortest_path(kS, kToD, 99, db, nullptr, kNone, kNone, nullptr, nullptr, nullptr).distances,
      nullptr);
}

TEST(ShortestPath, OspfLanPseudonode) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  const std::string lan = "10.0.0.1d10.0.0.9";
  add_nodes(t.ospf_area_0_nodes, {"S", lan, "T", "U"});
  IgpLink to_lan = link("S", "10.0.0.1", 5);
  to_lan.remote_ospf_dr_address = "10.0.0.9";
  t.ospf_links["S"] = {to_lan};
  t.ospf_links[lan] = {link(lan, "T", 7), link(lan, "U", std::nullopt)};
  const HeadendStruct h{"S", "ospf", "area_0"};
  const EndpointDict e = endpoint("T", "ospf", "area_0");

  const SpfResult plain = run(db, h, e);
  EXPECT_EQ(dist(plain, lan), 5);
  // T also costs 5 although the LAN link to T has metric 7: leaving the LAN id adds nothing.
  EXPECT_EQ(dist(plain, "T"), 5);
  EXPECT_EQ(dist(plain, "U"), 5);  // a link without metric costs 0 from a LAN id
  EXPECT_EQ(preds(*plain.prev, "T"), (std::vector<std::string>{lan}));

  const CandidatePath cp = constraints();
  // With a candidate path the metric-less link to U is not followed, while the LAN link to T still
  // is.
  const SpfResult constrained = run(db, h, e, &cp);
  EXPECT_EQ(dist(constrained, "T"), 5);
  EXPECT_EQ(dist(constrained, "U"), kUnreachable);

  CandidatePath rsvp = constraints();
  rsvp.rsvp_te = true;
  // With rsvp_te true the LAN node is reached but not crossed, so T stays unreachable.
  const SpfResult r = run(db, h, e, &rsvp);
  EXPECT_EQ(dist(r, lan), 5);
  EXPECT_EQ(dist(r, "T"), kUnreachable);
}

// An excluded node id is matched against the link's remote router id, which for a link to an OSPF
// LAN is not the id of the node the link leads to, and may be missing from the node table.
TEST(ShortestPath, ExcludedNodesMatchTheRemoteRouterId) {
  const std::string lan = "10.0.0.1d10.0.0.9";
  struct Case {
    bool router_in_table;
    std::vector<std::string> excluded;
    bool lan_reached;
    bool t_reached;
  };
  const std::vector<Case> cases = {
      {false, {"10.0.0.1"}, false, false},
      {true, {"10.0.0.1"}, false, false},
      {false, {"X", lan}, true, true},
      {true, {"T", "nowhere"}, true, false},
  };
  for (const Case& c : cases) {
    TopologyDatabase db;
    Topology& t = db[kTopo];
    add_nodes(t.ospf_area_0_nodes, {"S", lan, "T"});
    if (c.router_in_table) add_nodes(t.ospf_area_0_nodes, {"10.0.0.1"});
    IgpLink to_lan = link("S", "10.0.0.1", 5);
    to_lan.remote_ospf_dr_address = "10.0.0.9";
    t.ospf_links["S"] = {to_lan};
    t.ospf_links[lan] = {link(lan, "T", 7)};
    const SpfResult r =
        shortest_path({"S", "ospf", "area_0"}, endpoint("T", "ospf", "area_0"), kTopo, db, nullptr,
                      kNone, c.excluded, nullptr, nullptr, nullptr);
    SCOPED_TRACE(c.excluded.front() + (c.router_in_table ? " (router in table)" : ""));
    EXPECT_EQ(dist(r, lan) != kUnreachable, c.lan_reached);
    EXPECT_EQ(dist(r, "T") != kUnreachable, c.t_reached);
  }
}

TEST(ShortestPath, IsisLanPseudonode) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "T"});
  t.isis_l2_nodes["P.01"].pseudonode = true;
  // T is reached at 10, the cost of the S link alone, so the metric-99 link out of the pseudonode
  // adds nothing.
  t.isis_links["S"] = {link("S", "P.01", 10)};
  t.isis_links["P.01"] = {link("P.01", "T", 99)};
  t.isis_links["P.01"][0].multi_topology_id = 2;  // ignored when leaving a pseudonode
  const SpfResult plain = run(db, kS, endpoint("T", "isis", "l2"));
  EXPECT_EQ(dist(plain, "T"), 10);

  CandidatePath rsvp = constraints();
  rsvp.rsvp_te = true;
  // As in the OSPF case, rsvp_te true reaches the pseudonode but does not cross it.
  const SpfResult r = run(db, kS, endpoint("T", "isis", "l2"), &rsvp);
  EXPECT_EQ(dist(r, "P.01"), 10);
  EXPECT_EQ(dist(r, "T"), kUnreachable);
}

TEST(ShortestPath, MultiTopologyGate) {
  struct Row {
    std::optional<i32> link_mt;
    std::optional<i32> endpoint_mt;
    bool usable;
  };
  // Worked rule: a missing id on the link or the endpoint counts as 0, and the link is usable only
  // when both ids are equal, so 2 against none fails in either direction while 2 with 2 and 0 with
  // 0 pass.
  const std::vector<Row> rows = {{std::nullopt, std::nullopt, true},
                                 {0, std::nullopt, true},
                                 {2, std::nullopt, false},
                                 {std::nullopt, 2, false},
                                 {2, 2, true},
                                 {0, 0, true}};
  for (const Row& row : rows) {
    TopologyDatabase db;
    add_nodes(db[kTopo].isis_l2_nodes, {"S", "T"});
    db[kTopo].isis_links["S"] = {link("S", "T")};
    db[kTopo].isis_links["S"][0].multi_topology_id = row.link_mt;
    const SpfResult r = run(db, kS, endpoint("T", "isis", "l2", row.endpoint_mt));
    EXPECT_EQ(dist(r, "T") == 1, row.usable)
        << row.link_mt.value_or(-1) << " " << row.endpoint_mt.value_or(-1);
  }
}

// S has an mt-2 link L to T, a link of the same route key, and the companion C (another route
// key, same local link id) whose attributes the constrained run uses instead of L's.
TopologyDatabase companion_topology() {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "T"});
  // L has metric 10, mt 2 and local link id 7; its admin group 0x1, TE metric 40 and zero
  // unreserved bandwidth are what the constrained rows show unread.
  IgpLink l = link("S", "T", 10, "-L");
  l.multi_topology_id = 2;
  l.bgp_ls_attributes->lsattr_local_link_id = 7;
  l.bgp_ls_attributes->admin_group = "0x1";
  l.bgp_ls_attributes->te_default_metric = 40;
  l.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, 0);
  // same_key copies L with mt 0 and TE metric 50, so an mt-2 endpoint cannot use it.
  IgpLink same_key = l;
  same_key.multi_topology_id = 0;
  same_key.bgp_ls_attributes->te_default_metric = 50;
  // C shares local link id 7 with L, has no multi-topology id, and differs in each tested
  // attribute: metric 20, admin group 0x2, TE metric 3, SRLG 9, unreserved bandwidth 100.
  IgpLink c = link("S", "T", 20, "-C");
  c.bgp_ls_attributes->lsattr_local_link_id = 7;
  c.bgp_ls_attributes->admin_group = "0x2";
  c.bgp_ls_attributes->te_default_metric = 3;
  c.bgp_ls_attributes->srlg = std::vector<i64>{9};
  c.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, 100);
  t.isis_links["S"] = {l, same_key, c};
  return db;
}

TEST(ShortestPath, CompanionLinkLendsItsAttributes) {
  const TopologyDatabase db = companion_topology();
  const EndpointDict e = endpoint("T", "isis", "l2", 2);
  struct Row {
    const char* name;
    std::function<void(CandidatePath&)> set;
    i32 distance;
  };
  // For the mt-2 endpoint only L is usable, so 10 is L's IGP metric, the TE row gives C's 3
  // instead of L's 40, and affinity 0x2 passes while L's own 0x1 fails.
  const std::vector<Row> rows = {
      {"igp metric stays the link's own", [](CandidatePath&) {}, 10},
      {"te metric of the companion", [](CandidatePath& c) { c.metric = "te"; }, 3},
      {"affinity of the companion",
       [](CandidatePath& c) {
         c.include_constraint = "any";
         c.include_affinity_value = "0x2";
       },
       10},
      {"the link's own affinity is not read",
       [](CandidatePath& c) {
         c.include_constraint = "any";
         c.include_affinity_value = "0x1";
       },
       kUnreachable},
      {"no bandwidth test", [](CandidatePath& c) { c.bandwidth = 100; }, 10},
  };
  for (const Row& row : rows) {
    CandidatePath cp = constraints();
    row.set(cp);
    EXPECT_EQ(dist(run(db, kS, e, &cp), "T"), row.distance) << row.name;
  }
  // Without multi-topology each link's own unreserved bandwidth decides.
  CandidatePath cp = constraints();
  cp.bandwidth = 100;
  // Worked: L is out for lack of mt 2, same_key carries L's zero bandwidth, and C has 100 for the
  // request of 100, so T is reached over C at 20.
  EXPECT_EQ(dist(run(db, kS, endpoint("T", "isis", "l2"), &cp), "T"), 20);

  // The companion's SRLGs count for disjointness.
  DisjointGroupTable dg;
  // The group for source s1 under id 1 lists 9, the companion's SRLG; with this Disjoint value and
  // assoc_source s1 the mt-2 path over L is refused.
  dg[kTopo][1].push_back(DisjointGroup{"s1", {}, {}, {9}});
  cp = constraints();
  cp.disjoint = Disjoint{1, false, false, true, std::nullopt, std::nullopt};
  cp.assoc_source = "s1";
  EXPECT_EQ(dist(run(db, kS, e, &cp, nullptr, &dg), "T"), kUnreachable);
}

TEST(ShortestPath, LevelOneAdjacencyBetweenBorderNodes) {
  struct Row {
    std::string route_key;
    bool both_border;
    bool usable_in_l2;
  };
  // Worked rows: a level-1 adjacency is recognised by the literal route-key prefix "[E][L1", so
  // "[E][L1" alone counts and "[E][L" does not; it is dropped from a level-2 run only when both S
  // and T are in the level-1/2 table, and level-1 runs keep it in every row.
  const std::vector<Row> rows = {{"[E][L1]S>T", true, false},
                                 {"[E][L1", true, false},
                                 {"[E][L", true, true},
                                 {"[E][L2]S>T", true, true},
                                 {"[E][L1]S>T", false, true}};
  for (const Row& row : rows) {
    TopologyDatabase db;
    Topology& t = db[kTopo];
    add_nodes(t.isis_l1_nodes, {"S", "T"});
    add_nodes(t.isis_l2_nodes, {"S", "T"});
    add_nodes(t.isis_l1_l2_nodes, {"S"});
    if (row.both_border) add_nodes(t.isis_l1_l2_nodes, {"T"});
    t.isis_links["S"] = {link("S", "T")};
    t.isis_links["S"][0].route_key = row.route_key;
    EXPECT_EQ(dist(run(db, kS, endpoint("T", "isis", "l2")), "T") == 1, row.usable_in_l2)
        << row.route_key;
    EXPECT_EQ(dist(run(db, kS, endpoint("T", "isis", "l1")), "T"), 1) << row.route_key;
  }
}

TEST(ShortestPath, OverloadedIsisNeighbourIsNeverReached) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  // T gets the same node flags in the IS-IS level-2 and OSPF area-0 tables; only the IS-IS run
  // leaves it unreachable, the OSPF run reaches it at 1.
  for (NodeTable* table : {&t.isis_l2_nodes, &t.ospf_area_0_nodes}) {
    add_nodes(*table, {"S"});
    (*table)["T"].bgp_ls_attributes.emplace();
    (*table)["T"].bgp_ls_attributes->node_flags = NodeFlags{true};
  }
  t.isis_links["S"] = {link("S", "T")};
  t.ospf_links["S"] = {link("S", "T")};
  EXPECT_EQ(dist(run(db, kS, endpoint("T", "isis", "l2")), "T"), kUnreachable);
  EXPECT_EQ(dist(run(db, {"S", "ospf", "area_0"}, endpoint("T", "ospf", "area_0")), "T"), 1);
}

TEST(ShortestPath, CostLimits) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "A", "B", "N", "X"});
  // A costs 2147483646, so A to B would sum to 2147483647; B keeps kUnreachable with no
  // predecessor, and links of cost -5 or kUnreachable are not followed.
  t.isis_links["S"] = {link("S", "A", 2147483646), link("S", "N", -5),
                       link("S", "X", kUnreachable)};
  t.isis_links["A"] = {link("A", "B", 1)};
  const SpfResult r = run(db, kS, kToD);
  EXPECT_EQ(dist(r, "A"), 2147483646);
  EXPECT_EQ(dist(r, "B"), kUnreachable);  // the sum reaches the unreachable cost
  EXPECT_EQ(dist(r, "N"), kUnreachable);  // negative costs are not used
  EXPECT_EQ(dist(r, "X"), kUnreachable);
  EXPECT_EQ(r.prev->count("B"), 0u);
}

TEST(ShortestPath, ZeroCostLinkBackToTheHeadendIsReported) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l2_nodes, {"S", "A"});
  t.isis_links["S"] = {link("S", "A", 0)};
  // Two zero-cost links lead back to S at A's distance 0; the run prints one line for each of them
  // and keeps prev with A's entry only.
  t.isis_links["A"] = {link("A", "S", 0, "-1"), link("A", "S", 0, "-2")};
  testing::internal::CaptureStdout();
  const SpfResult r = run(db, kS, kToD);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unable to add previous link/node to prev for current node A\n"
            "Unable to add previous link/node to prev for current node A\n");
  EXPECT_EQ(*r.distances, (DistanceMap{{"S", 0}, {"A", 0}}));
  EXPECT_EQ(r.prev->size(), 1u);
  EXPECT_EQ(preds(*r.prev, "A"), (std::vector<std::string>{"S"}));

  CandidatePath single = constraints();
  // In single-path mode with multipath_limit 1 the same ties print nothing.
  single.multipath_limit = 1;
  testing::internal::CaptureStdout();
  run(db, kS, kToD, &single);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ShortestPath, DisjointEntriesSelectedByAssociationSourceOrTemplate) {
  const TopologyDatabase db = square();
  DisjointGroupTable dg;
  dg[kTopo][1].push_back(DisjointGroup{"0.0.0.0", {}, {"A"}, {}});
  dg[kTopo][1].push_back(DisjointGroup{"s1", {}, {"B"}, {}});
  dg[kTopo][2].push_back(DisjointGroup{"s1", {}, {"A"}, {}});
  MeshDisjointGroupTable mdg;
  // T1's two node names, S and D, match this path's ends; T2's second one is "other".
  mdg[kTopo][1].push_back(MeshDisjointGroup{"T1", "S", "D", {}, {"A", "B"}, {}});
  mdg[kTopo][1].push_back(MeshDisjointGroup{"T2", "S", "other", {}, {"A", "B"}, {}});
  struct Row {
    const char* name;
    std::optional<std::string> assoc_source;
    std::optional<std::string> mesh_template;
    std::vector<std::string> avoided;
  };
  const std::vector<Row> rows = {
      {"no assoc_source avoids nothing", std::nullopt, std::nullopt, {}},
      {"0.0.0.0 given", "0.0.0.0", std::nullopt, {"A"}},
      {"own source", "s1", std::nullopt, {"B"}},
      {"another template, same ends", "s1", "T2", {"A", "B"}},
      {"own template", std::nullopt, "T1", {}},
  };
  for (const Row& row : rows) {
    CandidatePath cp = constraints();
    cp.disjoint = Disjoint{1, false, true, false, std::nullopt, std::nullopt};
    cp.assoc_source = row.assoc_source;
    cp.mesh_template = row.mesh_template;
    const SpfResult r = run(db, kS, kToD, &cp, nullptr, &dg, &mdg);
    std::vector<std::string> avoided;
    for (const char* n : {"A", "B"}) {
      if (dist(r, n) == kUnreachable) avoided.push_back(n);
    }
    EXPECT_EQ(avoided, row.avoided) << row.name;
  }
}

TEST(ShortestPath, HeadendOutsideTheDomain) {
  const TopologyDatabase db = square();
  // Q is not in the level-2 table: it gets distance 0, every node of the table (A, B, D and S)
  // stays unreachable, and prev is empty.
  const SpfResult r = run(db, {"Q", "isis", "l2"}, kToD);
  EXPECT_EQ(*r.distances, (DistanceMap{{"A", kUnreachable},
                                       {"B", kUnreachable},
                                       {"D", kUnreachable},
                                       {"Q", 0},
                                       {"S", kUnreachable}}));
  EXPECT_TRUE(r.prev->empty());
}

TEST(ShortestPath, ReachabilityTest) {
  TopologyDatabase db = square();
  add_nodes(db[kTopo].isis_l2_nodes, {"lonely"});
  db[kTopo].isis_links["D"] = {link("D", "outside")};
  struct Row {
    std::string a, b;
    i32 topology_id;
    bool reachable;
  };
  // Worked rows: links are one-way, so D to S fails; lonely has no links; outside is only a link
  // target, not a node; two equal names answer true even in the missing topology 42, while S to D
  // there is false.
  const std::vector<Row> rows = {{"S", "D", kTopo, true},       {"D", "S", kTopo, false},
                                 {"S", "lonely", kTopo, false}, {"S", "outside", kTopo, false},
                                 {"ghost", "ghost", 42, true},  {"S", "D", 42, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(check_if_shortest_path_possible(row.a, row.b, "isis", "l2", "ipv4", std::nullopt,
                                              row.topology_id, db),
              row.reachable)
        << row.a << ">" << row.b;
  }
  // The same level word serves both ends: "l1_l2" is a level-2 run.
  EXPECT_TRUE(
      check_if_shortest_path_possible("S", "D", "isis", "l1_l2", "ipv4", std::nullopt, kTopo, db));
}

// With the view cache alive, a run on other, whose only S link goes straight to D at cost 5, must
// not use db's compiled view, and the last run shows db still answers 2.
TEST(ShortestPath, CompiledViewCacheCompilesAnotherStoreAfresh) {
  CompiledViewCache views;
  const TopologyDatabase db = square();
  EXPECT_EQ(dist(run(db, kS, kToD), "D"), 2);
  EXPECT_EQ(dist(run(db, {"A", "isis", "l2"}, kToD), "D"), 1);
  TopologyDatabase other = square();
  other[kTopo].isis_links["S"] = {link("S", "D", 5)};
  EXPECT_EQ(dist(run(other, kS, kToD), "D"), 5);
  EXPECT_EQ(dist(run(db, kS, kToD), "D"), 2);
}

// The runs of one recalculation run read bandwidth from a copy made at the first bandwidth run;
// every reservation or release goes through write_unreserved, and the next run must see it, in
// every domain whose view holds the link.
TEST(ShortestPath, BandwidthWrittenDuringARunIsSeenByItsNextRun) {
  RunCaches caches;
  TopologyDatabase db;
  Topology& t = db[kTopo];
  add_nodes(t.isis_l1_nodes, {"S", "T"});
  add_nodes(t.isis_l2_nodes, {"S", "T"});
  t.isis_links["S"] = {link("S", "T")};
  IgpLink& st = t.isis_links["S"][0];
  st.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, 100);
  CandidatePath cp = constraints();
  cp.setup_priority = 2;
  cp.bandwidth = 100;
  // T at distance 1 means the S link passed the check of 100 against the entry for setup priority
  // 2.
  auto reached = [&](const char* level) {
    return dist(run(db, {"S", "isis", level}, endpoint("T", "isis", level), &cp), "T") == 1;
  };
  ASSERT_TRUE(reached("l1"));
  ASSERT_TRUE(reached("l2"));

  write_unreserved(st, 2, 99);  // a reservation by another policy of the run
  // 99 in entry 2 is below the 100 asked for, so both the level-1 and level-2 runs now fail.
  EXPECT_FALSE(reached("l1"));
  EXPECT_FALSE(reached("l2"));
  write_unreserved(st, 3, 0);    // another priority: not the one this path tests
  write_unreserved(st, 2, 100);  // released
  EXPECT_TRUE(reached("l1"));
  EXPECT_TRUE(reached("l2"));
}

}  // namespace
}  // namespace qv
