/*
 * Checks that parse trees that are still held stay intact while later parses reuse memory given
 * back by freed trees. The test keeps one element from a 2000-record parse and four of twenty
 * larger parses, drops the first tree, and then reads values from all of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/parse.h"

namespace {

std::string big_message(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    // The long route_key forces each string onto the heap, so any overwriting of arena memory
    // would show up in its text.
    text += R"({"route_key":"a long enough key to leave the small-string buffer )" +
            std::to_string(i) + R"(","v":[)" + std::to_string(i) + "]}";
  }
  return text + "]";
}

// Trees give their memory back for later parses; a tree still alive must not be overwritten.
TEST(ParseArena, LiveTreesSurviveLaterParses) {
  auto kept = qv::json::parse(big_message(2000));
  ASSERT_TRUE(kept.ok());
  boost::json::value element = kept->as_array()[1999];  // shares the tree's memory
  std::vector<boost::json::value> alive;
  for (int round = 0; round < 20; ++round) {
    auto other = qv::json::parse(big_message(3000 + round));
    ASSERT_TRUE(other.ok());
    // Rounds 0, 5, 10 and 15 are kept, so alive[3] has 3000 + 15 = 3015 elements.
    if (round % 5 == 0) alive.push_back(std::move(*other));
  }
  // The original tree is released here, so element is all that still holds its memory when it is
  // checked.
  kept = qv::Result<qv::json::Value>(boost::json::value(nullptr));
  EXPECT_EQ(element.at("v").at(0).as_int64(), 1999);
  EXPECT_EQ(element.at("route_key").as_string(),
            "a long enough key to leave the small-string buffer 1999");
  ASSERT_EQ(alive.size(), 4u);
  EXPECT_EQ(alive[3].as_array().size(), 3015u);
  EXPECT_EQ(alive[0].as_array()[2999].at("v").at(0).as_int64(), 2999);
}

}  // namespace
