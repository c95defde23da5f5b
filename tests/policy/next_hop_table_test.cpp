// The flat next-hop table against the text map it stands for: same JSON text, same lookups, same
// map back, on maps whose texts share, repeat, need escapes or run past one length byte.

#include "policy/next_hop_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/codec.h"
#include "policy/path_chunk.h"
#include "round_trip.h"

namespace {

using qv::NexthopMap;
using qv::NextHopTable;

std::string long_text(char c, std::size_t n) { return std::string(n, c); }

TEST(NextHopTable, StandsForItsMap) {
  const std::string node_200 = long_text('n', 200);   // two length bytes
  const std::string key_16k = long_text('k', 16384);  // three length bytes
  struct Row {
    const char* what;
    NexthopMap map;
  };
  const std::vector<Row> rows = {
      {"empty", {}},
      {"a chain", {{"S", {{"S>A", "A"}}}, {"A", {{"A>D", "D"}}}}},
      {"equal-cost split and join",
       {{"S", {{"S>A", "A"}, {"S>B", "B"}}}, {"A", {{"A>D", "D"}}}, {"B", {{"B>D", "D"}}}}},
      {"an entry without next hops", {{"0000.0000.0001", {{"A_B", "B"}, {"A_C", "C"}}}, {"B", {}}}},
      {"a text that is both a node and a route key", {{"X", {{"X", "X"}}}, {"Y", {{"X", "Z"}}}}},
      {"texts needing escapes and bytes above 0x7f",
       {{"a\"b\\c", {{"\n\t\x01", "\xc3\xa9"}}}, {"\xe2\x82\xac", {{"", "a\"b\\c"}}}}},
      {"an empty node id", {{"", {{"k", ""}}}}},
      {"an escape in the last text only",
       {{"A", {{"A>B", "B"}}}, {"B", {{"B>C", "C"}}}, {"C", {{"C>D", "D\x1f"}}}}},
      {"a text of 127 and 128 bytes",
       {{long_text('a', 127), {{long_text('b', 128), long_text('a', 127)}}}}},
      {"long texts", {{node_200, {{key_16k, node_200}, {"short", "S"}}}, {"S", {{key_16k, "T"}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const NextHopTable table(row.map);
    EXPECT_EQ(qv::json::to_json(table), qv::json::to_json(row.map));
    // Written after other text, as inside a record.
    std::string after = "[1,";
    qv::json::write(after, table);
    EXPECT_EQ(after, "[1," + qv::json::to_json(row.map));
    EXPECT_EQ(table.to_map(), row.map);
    EXPECT_TRUE(table == row.map);
    EXPECT_EQ(table.size(), row.map.size());
    EXPECT_EQ(table.empty(), row.map.empty());
    for (const auto& [node, next] : row.map) {
      auto steps = table.find(node);
      ASSERT_TRUE(steps) << node;
      NexthopMap::mapped_type found;
      for (const auto [route_key, to] : *steps) found.emplace(route_key, to);
      EXPECT_EQ(found, next) << node;
    }
    for (const char* absent : {"", "S", "Z", "\xff\xff", "0000.0000.0001.00"}) {
      EXPECT_EQ(table.find(absent).has_value(), row.map.count(absent) != 0) << absent;
    }
    // Read back from its own text it is the same table, member for member.
    auto back = policy_test::read_text<NextHopTable>(qv::json::to_json(table));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, table);
  }
}

// Tables compare as their maps do: a change of one text or one step makes them differ.
TEST(NextHopTable, EqualExactlyWhenTheirMapsAre) {
  const NexthopMap base = {{"S", {{"S>A", "A"}, {"S>B", "B"}}}, {"A", {{"A>D", "D"}}}};
  std::vector<NexthopMap> changed(4, base);
  changed[0]["S"]["S>B"] = "C";
  changed[1]["A"].clear();
  changed[2].erase("A");
  changed[3]["B"]["B>D"] = "D";
  EXPECT_EQ(NextHopTable(base), NextHopTable(base));
  for (const NexthopMap& other : changed) {
    EXPECT_NE(NextHopTable(other), NextHopTable(base)) << qv::json::to_json(other);
    EXPECT_FALSE(NextHopTable(base) == other) << qv::json::to_json(other);
  }
}

}  // namespace
