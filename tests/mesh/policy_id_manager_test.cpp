#include "mesh/policy_id_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::PolicyIdManager;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr const char* kExhausted =
    "Policy-server: Reached the max number of policy IDs, unable to assign a new ID\n";

TEST(PolicyIdManager, KnownNamesKeepTheirIndexAndFreedIndexesWaitForTheCursor) {
  PolicyIdManager ids(100001, 200000);
  EXPECT_EQ(ids.get_policy_index("a"), 100001);
  EXPECT_EQ(ids.get_policy_index("b"), 100002);
  EXPECT_EQ(ids.get_policy_index("a"), 100001);
  EXPECT_EQ(ids.next_id, 100003);

  EXPECT_TRUE(ids.remove_policy_id("a"));
  EXPECT_EQ(ids.next_id, 100003);
  EXPECT_EQ(ids.get_policy_index("c"), 100003);
  EXPECT_FALSE(ids.remove_policy_id("a"));
  EXPECT_FALSE(ids.used_ids.contains(100001));
  EXPECT_EQ(ids.policy_ids.size(), ids.used_ids.size());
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

  EXPECT_EQ(ids.get_policy_index("top"), 200000);
  EXPECT_EQ(ids.next_id, 100001);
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

  CaptureStderr();
  EXPECT_EQ(ids.get_policy_index("g"), std::nullopt);
  EXPECT_EQ(ids.get_policy_index("h"), std::nullopt);
  EXPECT_EQ(GetCapturedStderr(), std::string(kExhausted) + kExhausted);
  // Each failed call went once round and one place further.
  EXPECT_EQ(ids.next_id, 14);
  EXPECT_EQ(ids.policy_ids.size(), 5u);
  EXPECT_FALSE(ids.policy_ids.contains("g"));

  CaptureStderr();
  EXPECT_EQ(ids.get_policy_index("c"), 12);
  EXPECT_EQ(GetCapturedStderr(), "");

  ASSERT_TRUE(ids.remove_policy_id("d"));  // frees 13, behind the cursor
  EXPECT_EQ(ids.get_policy_index("g"), 13);
  EXPECT_EQ(ids.next_id, 14);
}

TEST(PolicyIdManager, EngineRangeExhaustsAfterOneHundredThousandNames) {
  PolicyIdManager ids(100001, 200000);
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(ids.get_policy_index("p" + std::to_string(i)));
  CaptureStderr();
  EXPECT_EQ(ids.get_policy_index("one-more"), std::nullopt);
  EXPECT_EQ(GetCapturedStderr(), kExhausted);
  EXPECT_EQ(ids.next_id, 100002);
  EXPECT_EQ(ids.get_policy_index("p0"), 100001);
}

TEST(PolicyIdManager, RangeAtTheEdgesOfThirtyTwoBits) {
  PolicyIdManager ids(2147483646, 2147483647);
  EXPECT_EQ(ids.get_policy_index("a"), 2147483646);
  EXPECT_EQ(ids.get_policy_index("b"), 2147483647);
  EXPECT_EQ(ids.next_id, 2147483646);
  CaptureStderr();
  EXPECT_EQ(ids.get_policy_index("c"), std::nullopt);
  EXPECT_EQ(GetCapturedStderr(), kExhausted);
}

}  // namespace
