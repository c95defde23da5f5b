// Anycast feasibility and suggestion on hand-built SL structures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/anycast_feasibility.h"
#include "calc/sid_fixture.h"
#include "calc/sid_structure.h"

namespace qv {
namespace {

using namespace sid_test;

SlStructureElement pstep(const std::string& next_node, const std::string& next_sid) {
  return {"ipv4", false, std::nullopt, next_node, next_sid, "prefix_sid", std::nullopt};
}
SlStructureElement astep(const std::string& next_node) {
  return {"ipv4", false, "[k]", next_node, next_node, "adj_sid", std::nullopt};
}

// Nodes H, A, B, C, D, E with SRGB 800/1000 unless changed; A and B share anycast prefix "any"
// with index 100.
Net nodes(const std::function<void(Net&)>& edit = {}) {
  Net n;
  for (const char* id : {"H", "A", "B", "C", "D", "E"}) n.node(id, 800, 1000);
  n.anycast_sid({"A", "B"}, 100, "9.9.9.9/32");
  if (edit) edit(n);
  return n;
}

// H splits to A and B, which both lead to C.
SlStructure split(const std::function<void(SlStructure&)>& edit = {}) {
  SlStructure sl{{"H", {pstep("A", "A"), pstep("B", "B")}},
                 {"A", {pstep("C", "C")}},
                 {"B", {pstep("C", "C")}}};
  if (edit) edit(sl);
  return sl;
}

bool feasible(const Net& n, const SlStructure& sl, const std::string& node = "H") {
  return check_anycast_feasibility(sl.at(node), sl, "isis", kTopo, n.db, node, "H");
}

TEST(CheckAnycastFeasibility, Cases) {
  struct Row {
    const char* name;
    Net net;
    SlStructure sl;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"two levels meet at C", nodes(), split(), true},
      {"one SID node over two next nodes", nodes(),
       SlStructure{{"H", {pstep("A", "C"), pstep("B", "C")}}}, true},
      {"an adjacency step", nodes(), split([](SlStructure& s) { s["H"][1] = astep("B"); }), false},
      {"SRGBs differing in range", nodes([](Net& n) { n.node("B", 800, 999); }), split(), false},
      {"a next node without range", nodes([](Net& n) { n.node("B", 800, std::nullopt); }), split(),
       false},
      {"no common anycast prefix", nodes(),
       SlStructure{{"H", {pstep("A", "A"), pstep("D", "D")}}, {"A", {}}, {"D", {}}}, false},
      {"index range-1 passes", nodes([](Net& n) { n.node("A", 800, 101).node("B", 800, 101); }),
       split(), true},
      {"index equal to the range", nodes([](Net& n) { n.node("A", 800, 100).node("B", 800, 100); }),
       split(), false},
      {"label beyond 1048575",
       nodes([](Net& n) { n.node("A", 1048476, 1000).node("B", 1048476, 1000); }), split(), false},
      {"a SID node without SL entry", nodes(), split([](SlStructure& s) { s.erase("B"); }), false},
      {"an empty element list", nodes(), SlStructure{{"H", {}}}, false},
      {"steps leading back to the same group", nodes(),
       SlStructure{{"H", {pstep("A", "A"), pstep("B", "B")}},
                   {"A", {pstep("A", "A"), pstep("B", "B")}},
                   {"B", {pstep("A", "A")}}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(feasible(row.net, row.sl), row.expected);
  }
}

// Beyond the headend a label is read by the node whose step it is: A and B must agree on their
// own SRGBs, not their next nodes'.
TEST(CheckAnycastFeasibility, LaterLevelsCompareTheStepOwnersSrgbs) {
  Net n = nodes([](Net& net) { net.node("C", 800, 1000).node("D", 900, 1000); });
  // A and B step on through C and D, whose SRGBs differ, towards E alone.
  const SlStructure sl{{"H", {pstep("A", "A"), pstep("B", "B")}},
                       {"A", {pstep("C", "E")}},
                       {"B", {pstep("D", "E")}}};
  EXPECT_TRUE(feasible(n, sl));
  n.node("B", 900, 1000);
  EXPECT_FALSE(feasible(n, sl));
}

TEST(SuggestAnycastSid, Cases) {
  // Both steps of H get label 900 (index 100 plus base 800), then A and B are looked at.
  {
    const Net n = nodes();
    SlStructure sl = split();
    suggest_anycast_sid({"H"}, sl, "isis", kTopo, n.db, "H");
    const PrefixSidSubObject expected{"ipv4", 900, "9.9.9.9/32"};
    EXPECT_EQ(sl["H"][0].suggested_anycast_sid, expected);
    EXPECT_EQ(sl["H"][1].suggested_anycast_sid, expected);
    EXPECT_FALSE(sl["A"][0].suggested_anycast_sid);  // A and B lead to C alone
  }
  struct Row {
    const char* name;
    Net net;
    SlStructure sl;
  };
  const std::vector<Row> nothing = {
      {"one next SID node", nodes(), SlStructure{{"H", {pstep("A", "C"), pstep("B", "C")}}}},
      {"a next node without SRGB base", nodes([](Net& n) { n.node("B", std::nullopt, 1000); }),
       split()},
      {"no anycast prefix", nodes(), SlStructure{{"H", {pstep("A", "A"), pstep("D", "D")}}}},
      {"a label beyond 1048575",
       nodes([](Net& n) { n.node("A", 1048476, 1000).node("B", 1048476, 1000); }), split()},
  };
  for (const Row& row : nothing) {
    SCOPED_TRACE(row.name);
    SlStructure sl = row.sl;
    suggest_anycast_sid({"H"}, sl, "isis", kTopo, row.net.db, "H");
    EXPECT_EQ(sl, row.sl);
  }
}

TEST(SuggestAnycastSid, CyclicStructureEnds) {
  const Net n = nodes();
  SlStructure sl{{"H", {pstep("A", "A"), pstep("B", "B")}},
                 {"A", {pstep("A", "A"), pstep("B", "B")}},
                 {"B", {pstep("A", "A"), pstep("B", "B")}}};
  suggest_anycast_sid({"H"}, sl, "isis", kTopo, n.db, "H");
  // Beyond the headend the step's own node gives the base: 100 + 800 again.
  EXPECT_EQ(sl["A"][1].suggested_anycast_sid->sid_value, 900);
}

// Through the resolution: H's IGP path to E leaves the drawn diamond (through Z), so H needs a
// segment to A and one to B; they share an anycast prefix, whose label replaces both.
TEST(SuggestAnycastSid, ResolutionUsesTheSuggestedSid) {
  Net n;
  for (const char* id : {"H", "A", "B", "E", "Z"}) n.node(id).prefix_sid(id, 1 + (id[0] - 'A'));
  n.anycast_sid({"A", "B"}, 100, "9.9.9.9/32");
  n.both("H", "A", 10).both("H", "B", 10).both("A", "E", 10).both("B", "E", 10);
  n.link("H", "Z", 4).bgp_ls_attributes->te_default_metric = 100;
  n.link("Z", "E", 4).bgp_ls_attributes->te_default_metric = 100;
  NullLogSink log;
  SpfCacheTable cache;
  const HeadendStruct h = n.headend("H");
  const CandidatePath te = dynamic_te();
  const SidDict d = resolve_sid_structure(&h, kTopo, n.endpoint("E"), n.db, &te, cache, nullptr,
                                          nullptr, log, false)
                        .sid_dict;
  ASSERT_TRUE(d.success) << d.error.value_or("");
  const SidSubObject any{PrefixSidSubObject{"ipv4", 16100, "9.9.9.9/32"}};
  const SidSubObject e{prefix(16005, "E")};
  EXPECT_EQ(d.sid_structure,
            (SidStructure{
                {"H", {{"A", {any}}, {"B", {any}}}}, {"A", {{"E", {e}}}}, {"B", {{"E", {e}}}}}));
}

}  // namespace
}  // namespace qv
