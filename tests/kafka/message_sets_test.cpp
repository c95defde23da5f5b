/*
 * Checks how polled Kafka records are split into message sets. group_by_partition makes one set
 * per topic-and-partition pair, orders the sets by each pair's first arrival, and sorts the
 * records inside a set by offset. next_offset gives the offset one past a set. Results are reduced
 * to topic/partition/offset strings so a whole grouping compares in one expectation.
 */
#include "kafka/message_sets.h"

#include <gtest/gtest.h>

#include "common/ints.h"

namespace qv {
namespace {

// The value is the topic and offset joined by @, e.g. msg("AddRoute", 0, 5) carries "AddRoute@5",
// so every record in a case is distinct.
ConsumedMessage msg(const char* topic, i32 partition, i64 offset) {
  return ConsumedMessage{topic, partition, offset,
                         std::string(topic) + "@" + std::to_string(offset)};
}

// Topic, partition and offset of each record of each set.
std::vector<std::vector<std::string>> shape(const std::vector<MessageSet>& sets) {
  std::vector<std::vector<std::string>> out;
  for (const MessageSet& set : sets) {
    out.emplace_back();
    for (const ConsumedMessage& m : set) {
      // Each record becomes text like "AddRoute/1/3". Values are left out here and checked in
      // KeepsValues.
      out.back().push_back(m.topic + "/" + std::to_string(m.partition) + "/" +
                           std::to_string(m.offset));
    }
  }
  return out;
}

TEST(GroupByPartition, SetsFollowFirstArrivalAndHoldOffsetOrder) {
  struct Case {
    const char* name;
    std::vector<ConsumedMessage> input;
    std::vector<std::vector<std::string>> expected;
  };
  // Sets are keyed by topic and partition together, so the same partition number on two topics
  // gives two sets. In "interleaved topics" AddPolicy's set comes second because its first record
  // arrived second, even though its offsets are lower.
  const Case cases[] = {
      {"nothing polled", {}, {}},
      {"interleaved topics",
       {msg("AddRoute", 0, 5), msg("AddPolicy", 0, 1), msg("AddRoute", 0, 6),
        msg("ConfigUpdate", 0, 9), msg("AddPolicy", 0, 2)},
       {{"AddRoute/0/5", "AddRoute/0/6"},
        {"AddPolicy/0/1", "AddPolicy/0/2"},
        {"ConfigUpdate/0/9"}}},
      {"partitions of one topic are separate sets",
       {msg("AddRoute", 1, 3), msg("AddRoute", 0, 3), msg("AddRoute", 1, 4)},
       {{"AddRoute/1/3", "AddRoute/1/4"}, {"AddRoute/0/3"}}},
      {"same partition number on two topics",
       {msg("AddRoute", 0, 7), msg("DelRoute", 0, 7)},
       {{"AddRoute/0/7"}, {"DelRoute/0/7"}}},
      {"offsets out of order are sorted",
       {msg("AddRoute", 0, 12), msg("AddRoute", 0, 10), msg("AddRoute", 0, 11)},
       {{"AddRoute/0/10", "AddRoute/0/11", "AddRoute/0/12"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(group_by_partition(c.input)), c.expected) << c.name;
  }
}

TEST(GroupByPartition, KeepsValues) {
  std::vector<MessageSet> sets = group_by_partition(
      {ConsumedMessage{"AddRoute", 0, 1, "[\"add\",1,\"isis_links\",\"x\",[]]"}});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0][0].value, "[\"add\",1,\"isis_links\",\"x\",[]]");
}

// The highest offset counts, not the last one. In the second call 9 gives 10, although 4 arrived
// last.
TEST(NextOffset, IsOnePastTheHighestOffset) {
  EXPECT_EQ(next_offset({msg("AddRoute", 0, 41)}), 42);
  EXPECT_EQ(next_offset({msg("AddRoute", 0, 3), msg("AddRoute", 0, 9), msg("AddRoute", 0, 4)}), 10);
}

}  // namespace
}  // namespace qv
