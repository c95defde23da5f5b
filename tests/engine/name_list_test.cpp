#include "engine/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// Against a plain vector: random additions, removals (also of re-added and absent names), bulk
// removals and reads in between, so that compaction happens at every stage.
TEST(NameList, BehavesAsAnOrderedListWithoutRepetitions) {
  std::mt19937 rng(7);
  NameList list;
  std::vector<std::string> model;
  for (int step = 0; step < 20000; ++step) {
    std::string name = "n" + std::to_string(rng() % 60);
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        bool absent = std::find(model.begin(), model.end(), name) == model.end();
        if (absent) model.push_back(name);
        ASSERT_EQ(list.add(name), absent) << step;
        break;
      }
      case 4:
      case 5:
      case 6: {
        bool present = std::erase(model, name) != 0;
        ASSERT_EQ(list.remove(name), present) << step;
        break;
      }
      case 7: {
        auto drop = [&](const std::string& n) { return n.back() == name.back(); };
        std::erase_if(model, drop);
        list.remove_if(drop);
        break;
      }
      case 8:
        ASSERT_EQ(list.names(), model) << step;
        break;
      default:
        if (rng() % 50 == 0) {
          model.clear();
          list.clear();
        }
    }
    ASSERT_EQ(list.size(), model.size()) << step;
    ASSERT_EQ(list.contains(name), std::find(model.begin(), model.end(), name) != model.end())
        << step;
  }
  EXPECT_EQ(list.names(), model);
}

}  // namespace
}  // namespace qv
