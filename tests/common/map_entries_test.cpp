#include "common/map_entries.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// The walk cuts the tree by its size and shape: sizes around the cut thresholds, and trees shaped
// by ascending inserts, random inserts and erasures, must all come out whole and in key order.
TEST(EntriesInOrder, ListsEveryEntryInKeyOrder) {
  struct Case {
    int size;
    bool random;
    bool erase_some;
  };
  const std::vector<Case> cases = {{0, false, false},    {1, false, false},   {2, true, false},
                                   {127, false, false},  {128, true, false},  {129, false, false},
                                   {255, true, true},    {256, false, false}, {1000, true, false},
                                   {4095, false, false}, {4096, true, true},  {5000, true, false},
                                   {20000, false, true}};
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<unsigned>(c.size));
    std::map<std::string, int> map;
    for (int i = 0; i < c.size; ++i) {
      const int key = c.random ? static_cast<int>(rng() % 1000000) : i;
      map[std::to_string(key)] = i;
    }
    if (c.erase_some) {
      for (auto it = map.begin(); it != map.end();) it = rng() % 3 == 0 ? map.erase(it) : ++it;
    }
    std::vector<const std::pair<const std::string, int>*> expected;
    for (const auto& entry : map) expected.push_back(&entry);
    EXPECT_EQ(entries_in_order(map), expected) << "size " << c.size;
  }
}

}  // namespace
}  // namespace qv
