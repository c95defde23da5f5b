// Segment lists from SID structures: the edge cases, cyclic structures, and the explicit-stack
// enumeration against the plain recursion on random acyclic structures.

#include "calc/segment_lists.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/codec.h"

namespace qv {
namespace {

// Prefix SID of value v with fixed other fields, so lists differ only by value and kind.
SidSubObject px(i32 v) { return {PrefixSidSubObject{"ipv4", v, "p"}}; }
// Adjacency SID of value v; px(v) and ax(v) are unequal even with equal value.
SidSubObject ax(i32 v) { return {AdjSidSubObject{"ipv4", v, "l", "r"}}; }

// The recursion as first stated: every route, one alternative per hop, no bound.
std::vector<SidList> literal(const std::string& node, const std::string& endpoint,
                             const std::optional<SidStructure>& s) {
  // Reaching the endpoint yields one empty continuation, so the last hop's alternatives become
  // one-SID lists.
  if (node == endpoint) return {SidList{}};
  std::vector<SidList> out;
  if (!s || !s->count(node)) return out;
  // Continuations are the outer loop and alternatives the inner one, so the first hop varies
  // fastest. There is no cycle guard, so this is only run on acyclic structures.
  for (const auto& [next, alternatives] : s->at(node)) {
    for (const SidList& cont : literal(next, endpoint, s)) {
      for (const SidSubObject& sid : alternatives) {
        SidList l{sid};
        l.insert(l.end(), cont.begin(), cont.end());
        out.push_back(std::move(l));
      }
    }
  }
  return out;
}

TEST(GenerateSegmentLists, EdgeCases) {
  struct Row {
    const char* name;
    std::string start;
    std::optional<SidStructure> s;
    std::vector<SidList> expected;
  };
  const SidStructure single{{"H", {{"R", {px(1)}}}}, {"R", {{"E", {ax(1), ax(2)}}}}};
  const SidStructure two_routes{
      {"H", {{"R", {px(1)}}, {"S", {px(2)}}}}, {"R", {{"E", {px(3)}}}}, {"S", {{"E", {px(4)}}}}};
  // D has no entry of its own, so the branch through it produces no list.
  const SidStructure dead_end{{"H", {{"D", {px(1)}}, {"R", {px(2)}}}}, {"R", {{"E", {px(3)}}}}};
  // H>E has no alternatives, so reaching the endpoint directly gives no list.
  const SidStructure empty_alternatives{{"H", {{"E", {}}, {"R", {px(2)}}}},
                                        {"R", {{"E", {px(3)}}}}};
  const std::vector<Row> rows = {
      {"start is the endpoint", "E", std::nullopt, {SidList{}}},
      {"absent structure", "H", std::nullopt, {}},
      {"start without entry", "X", single, {}},
      {"alternatives on the last hop", "H", single, {{px(1), ax(1)}, {px(1), ax(2)}}},
      {"two routes", "H", two_routes, {{px(1), px(3)}, {px(2), px(4)}}},
      {"a dead end adds nothing", "H", dead_end, {{px(2), px(3)}}},
      {"an empty alternatives list adds nothing", "H", empty_alternatives, {{px(2), px(3)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(generate_segment_lists(row.start, "E", row.s), row.expected);
  }
}

TEST(GenerateSegmentLists, TwoAlternativesOnThreeHopsMakeEight) {
  const SidStructure s{{"H", {{"A", {px(1), px(2)}}}},
                       {"A", {{"B", {px(3), px(4)}}}},
                       {"B", {{"E", {px(5), px(6)}}}}};
  const auto lists = generate_segment_lists("H", "E", s);
  // Two alternatives on each of three hops: 2 × 2 × 2 = 8.
  ASSERT_EQ(lists.size(), 8u);
  // The first hop varies fastest.
  EXPECT_EQ(lists[0], (SidList{px(1), px(3), px(5)}));
  EXPECT_EQ(lists[1], (SidList{px(2), px(3), px(5)}));
  EXPECT_EQ(lists[7], (SidList{px(2), px(4), px(6)}));
}

TEST(GenerateSegmentLists, CyclicStructuresEnd) {
  // H > A > B > A ... and B > E: the route never re-enters A.
  const SidStructure loop{
      {"H", {{"A", {px(1)}}}}, {"A", {{"B", {px(2)}}}}, {"B", {{"A", {px(3)}}, {"E", {px(4)}}}}};
  // The B>A step would re-enter A, so only the route ending B>E is kept.
  EXPECT_EQ(generate_segment_lists("H", "E", loop), (std::vector<SidList>{{px(1), px(2), px(4)}}));
  // The only route returns to H and never reaches E, so no list is produced.
  const SidStructure closed{{"H", {{"A", {px(1)}}}}, {"A", {{"H", {px(2)}}}}};
  EXPECT_TRUE(generate_segment_lists("H", "E", closed).empty());
}

TEST(GenerateSegmentLists, RoutesStopAt255Hops) {
  auto chain = [](int hops) {
    SidStructure s;
    for (int i = 0; i < hops; ++i) {
      s["n" + std::to_string(i)]["n" + std::to_string(i + 1)] = {px(i)};
    }
    return s;
  };
  // A chain of 255 hops (n0..n255) still gives its one list; a chain of 256 gives none.
  EXPECT_EQ(generate_segment_lists("n0", "n255", chain(255)).size(), 1u);
  EXPECT_TRUE(generate_segment_lists("n0", "n256", chain(256)).empty());
}

TEST(GenerateSegmentLists, SameListsAsTheRecursionOnRandomAcyclicStructures) {
  // A fixed seed makes every round reproducible from its number.
  std::mt19937 rng(12);
  for (int round = 0; round < 2000; ++round) {
    const int nodes = 2 + static_cast<int>(rng() % 7);
    // Edges only from lower to higher numbers: acyclic. Node `nodes - 1` is the endpoint.
    SidStructure s;
    for (int a = 0; a + 1 < nodes; ++a) {
      if (rng() % 5 == 0) continue;  // some nodes have no entry
      auto& entry = s["n" + std::to_string(a)];
      for (int b = a + 1; b < nodes; ++b) {
        if (rng() % 2) continue;
        auto& alternatives = entry["n" + std::to_string(b)];
        // A count of 0 leaves an empty alternatives list, the case that adds nothing.
        const int count = static_cast<int>(rng() % 3);
        for (int k = 0; k < count; ++k) {
          const i32 v = static_cast<i32>(rng() % 4);
          alternatives.push_back(rng() % 2 ? px(v) : ax(v));
        }
      }
    }
    const std::string end = "n" + std::to_string(nodes - 1);
    ASSERT_EQ(generate_segment_lists("n0", end, s), literal("n0", end, s)) << "round " << round;
    // A budget of 1 << 20 bytes is large enough that no random structure here is cut.
    ListBudget room(1 << 20);
    ASSERT_EQ(generate_unique_segment_lists("n0", end, s, room),
              eliminate_duplicate_sid_lists(literal("n0", end, s)))
        << "round " << round;
  }
}

// The budget counts the bytes the lists take in JSON: lists that take exactly the room fit, one
// byte less stops the generation at the list that passes it.
TEST(GenerateSegmentLists, UniqueListsStopWhereTheirJsonPassesTheBudget) {
  // The three alternatives of H>A times the three of A>E give 9 lists, plus {px(9)} gives 10, all
  // distinct.
  const SidStructure s{{"H", {{"A", {px(1), px(2), ax(7)}}, {"E", {px(9)}}}},
                       {"A", {{"E", {px(3), px(2), ax(12345)}}}}};
  const std::vector<SidList> all =
      eliminate_duplicate_sid_lists(generate_segment_lists("H", "E", s));
  ASSERT_EQ(all.size(), 10u);
  std::string text;
  // The JSON size of all ten lists becomes the exact budget below.
  json::write(text, all);

  ListBudget exact(text.size());
  EXPECT_EQ(generate_unique_segment_lists("H", "E", s, exact), all);
  EXPECT_FALSE(exact.exceeded());

  ListBudget short_by_one(text.size() - 1);
  const std::vector<SidList> cut = generate_unique_segment_lists("H", "E", s, short_by_one);
  EXPECT_TRUE(short_by_one.exceeded());
  EXPECT_EQ(cut, std::vector<SidList>(all.begin(), all.end() - 1));
}

TEST(EliminateDuplicateSidLists, FirstOccurrenceInInputOrder) {
  const SidList xy{px(1), ax(2)};
  const SidList yx{ax(2), px(1)};
  // The first occurrence is kept in input order, and order within a list matters: xy and yx both
  // stay.
  EXPECT_EQ(eliminate_duplicate_sid_lists({xy, xy, yx, xy}), (std::vector<SidList>{xy, yx}));
  EXPECT_EQ(eliminate_duplicate_sid_lists({yx, xy, yx}), (std::vector<SidList>{yx, xy}));
  EXPECT_TRUE(eliminate_duplicate_sid_lists({}).empty());
  // A prefix SID and an adjacency SID of equal af and value differ.
  EXPECT_EQ(
      eliminate_duplicate_sid_lists({{px(5)}, {SidSubObject{AdjSidSubObject{"ipv4", 5, "p", ""}}}})
          .size(),
      2u);
  // Two empty lists collapse into one.
  EXPECT_EQ(eliminate_duplicate_sid_lists({{}, {}}), (std::vector<SidList>{SidList{}}));
}

}  // namespace
}  // namespace qv
