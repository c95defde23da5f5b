/*
 * Checks PolicyIdManager, which gives each name a lasting index from an inclusive range using a
 * cursor that moves forward and wraps, and frees indexes by name. Fixed scenarios cover reuse,
 * wrap-around, a full range and the top of i32. A randomized test then compares every answer and
 * cursor position with LiteralSearch, a model that probes one index at a time.
 */
#include "mesh/policy_id_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

using qv::PolicyIdManager;
TEST(PolicyIdManager, KnownNamesKeepTheirIndexAndFreedIndexesWaitForTheCursor) {
  PolicyIdManager ids(100001, 200000);
  EXPECT_EQ(ids.get_policy_index("a"), 100001);
  EXPECT_EQ(ids.get_policy_index("b"), 100002);
  EXPECT_EQ(ids.get_policy_index("a"), 100001);
  EXPECT_EQ(ids.next_id, 100003);

  EXPECT_TRUE(ids.remove_policy_id("a"));
  EXPECT_EQ(ids.next_id, 100003);
  // Freeing 100001 leaves the cursor alone, so a new name takes 100003 and 100001 waits until the
  // cursor wraps.
  EXPECT_EQ(ids.get_policy_index("c"), 100003);
  EXPECT_FALSE(ids.remove_policy_id("a"));
  EXPECT_FALSE(ids.in_use(100001));
  EXPECT_EQ(ids.policy_ids.size(), ids.used_count);
  // The same name generated again is a new name now.
  EXPECT_EQ(ids.get_policy_index("a"), 100004);
}

TEST(PolicyIdManager, CursorWrapsAtTheTopOfTheRange) {
  PolicyIdManager ids(100001, 200000);
  // Fill the whole range up to 199999, then free a few low indexes.
  for (int i = 0; i < 99999; ++i) ASSERT_TRUE(ids.get_policy_index("p" + std::to_string(i)));
  ASSERT_EQ(ids.next_id, 200000);
  ASSERT_TRUE(ids.remove_policy_id("p2"));  // 100003
  ASSERT_TRUE(ids.remove_policy_id("p5"));  // 100006

  // 200000 is the last free index at the top, and taking it wraps the cursor back to 100001.
  EXPECT_EQ(ids.get_policy_index("top"), 200000);
  EXPECT_EQ(ids.next_id, 100001);
  // From 100001 the search skips the used 100001 and 100002 to reach 100003, then from 100004
  // skips two more to reach 100006.
  EXPECT_EQ(ids.get_policy_index("x"), 100003);
  EXPECT_EQ(ids.get_policy_index("y"), 100006);
  EXPECT_EQ(ids.next_id, 100007);
}

TEST(PolicyIdManager, FullRangeAnswersNoneForNewNamesOnly) {
  PolicyIdManager ids(10, 14);
  for (const char* n : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(ids.get_policy_index(n));
  ASSERT_TRUE(ids.remove_policy_id("b"));    // frees 11
  ASSERT_EQ(ids.get_policy_index("f"), 11);  // found by going round from 10
  ASSERT_EQ(ids.next_id, 12);

  // For g the probes run 12, 13, 14, 10, 11, 12 and stop with the cursor at 13; h then leaves it
  // at 14.
  EXPECT_EQ(ids.get_policy_index("g"), std::nullopt);
  EXPECT_EQ(ids.get_policy_index("h"), std::nullopt);
  // Each failed call went once round and one place further.
  EXPECT_EQ(ids.next_id, 14);
  EXPECT_EQ(ids.policy_ids.size(), 5u);
  EXPECT_FALSE(ids.policy_ids.contains("g"));

  EXPECT_EQ(ids.get_policy_index("c"), 12);

  ASSERT_TRUE(ids.remove_policy_id("d"));  // frees 13, behind the cursor
  // From cursor 14 the search wraps past 10, 11 and 12 to the freed 13, and the cursor then
  // advances to 14.
  EXPECT_EQ(ids.get_policy_index("g"), 13);
  EXPECT_EQ(ids.next_id, 14);
}

TEST(PolicyIdManager, EngineRangeExhaustsAfterOneHundredThousandNames) {
  PolicyIdManager ids(100001, 200000);
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(ids.get_policy_index("p" + std::to_string(i)));
  EXPECT_EQ(ids.get_policy_index("one-more"), std::nullopt);
  // The refused search went once round from 100001 and stopped one place further; p0 still
  // answers.
  EXPECT_EQ(ids.next_id, 100002);
  EXPECT_EQ(ids.get_policy_index("p0"), 100001);
}

TEST(PolicyIdManager, RangeAtTheEdgesOfThirtyTwoBits) {
  PolicyIdManager ids(2147483646, 2147483647);
  EXPECT_EQ(ids.get_policy_index("a"), 2147483646);
  EXPECT_EQ(ids.get_policy_index("b"), 2147483647);
  // Wrapping from the i32 maximum lands on the minimum without overflow.
  EXPECT_EQ(ids.next_id, 2147483646);
  EXPECT_EQ(ids.get_policy_index("c"), std::nullopt);
}

// The allocator as first written: one probe per index from the cursor on.
struct LiteralSearch {
  std::unordered_map<std::string, qv::i32> ids;
  std::unordered_set<qv::i32> used;
  qv::i32 next_id, min_id, max_id;
  int refused = 0;

  LiteralSearch(qv::i32 min, qv::i32 max) : next_id(min), min_id(min), max_id(max) {}

  // Known names return at once. Otherwise each used candidate moves the cursor on, and after range
  // + 1 probes the call refuses, leaving the cursor one place past its start.
  std::optional<qv::i32> get(const std::string& name) {
    if (auto it = ids.find(name); it != ids.end()) return it->second;
    // Compares with max_id before adding one, so a range ending at the i32 maximum never
    // overflows.
    auto advance = [this](qv::i32 from) { return from == max_id ? min_id : from + 1; };
    // Computed in 64 bits because max - min + 1 can exceed i32 for the widest ranges.
    const qv::i64 range = qv::i64{max_id} - min_id + 1;
    qv::i32 candidate = next_id;
    qv::i64 in_use = 0;
    while (used.contains(candidate)) {
      next_id = advance(candidate);
      candidate = next_id;
      if (++in_use > range) {
        ++refused;
        return std::nullopt;
      }
    }
    ids.emplace(name, candidate);
    used.insert(candidate);
    next_id = advance(candidate);
    return candidate;
  }

  // Frees the index without touching next_id, the same cursor rule the first test checks.
  bool remove(const std::string& name) {
    auto it = ids.find(name);
    if (it == ids.end()) return false;
    used.erase(it->second);
    ids.erase(it);
    return true;
  }
};

// Random gets and removals over more names than indexes, so the range runs full, frees up and
// wraps many times; ranges of one bitmap word and of several, unaligned.
TEST(PolicyIdManager, AnswersAsTheLiteralSearchDoes) {
  struct Range {
    qv::i32 min, max;
    int names;
  };
  // 64 indexes for 84 names and 150 indexes for 195 names; having more names than indexes keeps
  // driving the range full.
  for (const Range r : {Range{100001, 100064, 84}, Range{7, 156, 195}}) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
      std::mt19937 rng(seed);
      std::uniform_int_distribution<int> pick(0, r.names - 1);
      std::bernoulli_distribution remove(0.15);
      PolicyIdManager ids(r.min, r.max);
      LiteralSearch literal(r.min, r.max);
      for (int step = 0; step < 3000; ++step) {
        const std::string name = "n" + std::to_string(pick(rng));
        if (remove(rng)) {
          ASSERT_EQ(ids.remove_policy_id(name), literal.remove(name)) << seed << " " << step;
        } else {
          ASSERT_EQ(ids.get_policy_index(name), literal.get(name)) << seed << " " << step;
        }
        // The cursor must agree after every step, refused calls included.
        ASSERT_EQ(ids.next_id, literal.next_id) << seed << " " << step;
      }
      // Without at least one refusal, the full-range search would go unchecked.
      EXPECT_GT(literal.refused, 0) << "the sequence should reach a full range";
      EXPECT_EQ(ids.used_count, literal.used.size());
      for (qv::i32 i = r.min; i <= r.max; ++i) EXPECT_EQ(ids.in_use(i), literal.used.contains(i));
    }
  }
}

}  // namespace
