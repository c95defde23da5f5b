#include "bandwidth/listing_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// The same random operations on lists with and without a run index give the same answers, the
// same names in order whenever a list is read, and the same lists once the index closes.
TEST(ListingIndex, AnswersAndListsMatchTheDirectOperations) {
  for (unsigned seed = 0; seed < 50; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::vector<std::string>> direct(3), indexed(3);
    for (std::size_t l = 0; l < 3; ++l) {
      for (int i = 0, n = pick(0, 40); i < n; ++i)
        direct[l].push_back("n" + std::to_string(pick(0, 30)));
      indexed[l] = direct[l];
    }
    std::optional<ListingIndexScope> scope(std::in_place);
    for (int step = 0; step < 2000; ++step) {
      auto l = static_cast<std::size_t>(pick(0, 2));
      std::string name = "n" + std::to_string(pick(0, 30));
      switch (pick(0, 3)) {
        case 0: {
          bool a = list_once(indexed[l], name);
          bool b = std::find(direct[l].begin(), direct[l].end(), name) == direct[l].end();
          if (b) direct[l].push_back(name);
          ASSERT_EQ(a, b);
          break;
        }
        case 1: {
          bool b = std::erase(direct[l], name) != 0;
          ASSERT_EQ(remove_name(indexed[l], name), b);
          break;
        }
        case 2:
          ASSERT_EQ(lists_name(indexed[l], name),
                    std::find(direct[l].begin(), direct[l].end(), name) != direct[l].end());
          break;
        default:
          ASSERT_EQ(settled(indexed[l]), direct[l]);
      }
    }
    scope.reset();
    EXPECT_EQ(indexed, direct);
  }
}

}  // namespace
}  // namespace qv
