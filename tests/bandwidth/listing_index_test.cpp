#include "bandwidth/listing_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bandwidth/resource_index.h"

namespace qv {
namespace {

// The same random operations on lists with and without a run index give the same answers, the
// same names in order whenever a list is read, and the same lists once the index closes. Long
// lists with many names reach the table rebuilds and the settling of removed names.
TEST(ListingIndex, AnswersAndListsMatchTheDirectOperations) {
  enum Op { kAdd, kRemove, kQuery, kRead };
  struct Case {
    int longest;  // at the start; names repeat in a list
    int names;
    int steps;
    unsigned seeds;
    int read_percent;  // how often a list is read in order, which settles it
    int removes;       // removals per addition
  };
  for (const Case k : {Case{40, 31, 2000, 50, 25, 1}, Case{600, 900, 6000, 6, 0, 3}}) {
    for (unsigned seed = 0; seed < k.seeds; ++seed) {
      SCOPED_TRACE(std::to_string(k.longest) + " " + std::to_string(seed));
      std::mt19937 rng(seed);
      auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
      std::vector<std::vector<std::string>> direct(3), indexed(3);
      for (std::size_t l = 0; l < 3; ++l) {
        for (int i = 0, n = pick(0, k.longest); i < n; ++i)
          direct[l].push_back("n" + std::to_string(pick(0, k.names - 1)));
        indexed[l] = direct[l];
      }
      std::optional<ResourceIndexScope> scope(std::in_place);
      for (int step = 0; step < k.steps; ++step) {
        auto l = static_cast<std::size_t>(pick(0, 2));
        std::string name = "n" + std::to_string(pick(0, k.names - 1));
        const int roll = pick(0, 99);
        const int kind = roll % (2 + k.removes);
        const Op op = roll < k.read_percent ? kRead
                      : kind == 0           ? kAdd
                      : kind == 1           ? kQuery
                                            : kRemove;
        switch (op) {
          case kAdd: {
            bool a = list_once(indexed[l], name);
            bool b = std::find(direct[l].begin(), direct[l].end(), name) == direct[l].end();
            if (b) direct[l].push_back(name);
            ASSERT_EQ(a, b);
            break;
          }
          case kRemove: {
            bool b = std::erase(direct[l], name) != 0;
            ASSERT_EQ(remove_name(indexed[l], name), b);
            break;
          }
          case kQuery:
            ASSERT_EQ(lists_name(indexed[l], name),
                      std::find(direct[l].begin(), direct[l].end(), name) != direct[l].end());
            break;
          case kRead:
            ASSERT_EQ(settled(indexed[l]), direct[l]);
        }
      }
      scope.reset();
      EXPECT_EQ(indexed, direct);
    }
  }
}

}  // namespace
}  // namespace qv
