/*
 * Checks production_order, which merges message sets polled from several topics into one sequence
 * of pointers. Messages come earliest timestamp first, with ties broken by topic, then partition,
 * then offset, and each set keeps its own order. order_of renders each merged message as
 * topic/partition/offset so that cases compare as strings.
 */
#include "engine/message_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ints.h"

namespace qv {
namespace {

ConsumedMessage at(const char* topic, i32 partition, i64 offset, i64 timestamp_ms) {
  // The payload is left empty; the cases pass -1 for a record without a timestamp.
  return ConsumedMessage{topic, partition, offset, "", timestamp_ms};
}

std::vector<std::string> order_of(const std::vector<MessageSet>& sets) {
  std::vector<std::string> out;
  // The pointers refer into sets, which outlives this loop.
  for (const ConsumedMessage* m : production_order(sets)) {
    out.push_back(m->topic + "/" + std::to_string(m->partition) + "/" + std::to_string(m->offset));
  }
  return out;
}

TEST(ProductionOrder, MergesSetsByTimestampThenTopicThenPartitionAndOffset) {
  struct Case {
    const char* what;
    std::vector<MessageSet> sets;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing polled", {}, {}},
      {"a delete sent after an add on another topic comes after it",
       {{at("DelPolicy", 0, 4, 1050)}, {at("AddPolicy", 0, 9, 1000)}},
       {"AddPolicy/0/9", "DelPolicy/0/4"}},
      {"and the reverse",
       {{at("AddPolicy", 0, 9, 1050)}, {at("DelPolicy", 0, 4, 1000)}},
       {"DelPolicy/0/4", "AddPolicy/0/9"}},
      {"interleaved sets",
       {{at("AddTemplate", 0, 1, 10), at("AddTemplate", 0, 2, 30)},
        {at("DelTemplate", 0, 7, 20), at("DelTemplate", 0, 8, 40)}},
       {"AddTemplate/0/1", "DelTemplate/0/7", "AddTemplate/0/2", "DelTemplate/0/8"}},
      {"equal times follow the subscription's topic order",
       {{at("PolicyServerSignal", 0, 1, 5)}, {at("DelPolicy", 0, 1, 5)}, {at("AddRoute", 0, 1, 5)}},
       {"AddRoute/0/1", "DelPolicy/0/1", "PolicyServerSignal/0/1"}},
      {"equal times on one topic follow partition, then offset",
       {{at("AddRoute", 1, 0, 5)}, {at("AddRoute", 0, 3, 5), at("AddRoute", 0, 4, 5)}},
       {"AddRoute/0/3", "AddRoute/0/4", "AddRoute/1/0"}},
      {"records without a timestamp keep the topic order",
       {{at("ConfigUpdate", 0, 1, -1)}, {at("AddRoute", 0, 1, -1)}},
       {"AddRoute/0/1", "ConfigUpdate/0/1"}},
      {"a set keeps its offset order when its producers' clocks disagree",
       {{at("AddPolicy", 0, 1, 50), at("AddPolicy", 0, 2, 10)}, {at("DelPolicy", 0, 1, 30)}},
       {"DelPolicy/0/1", "AddPolicy/0/1", "AddPolicy/0/2"}},
      {"empty sets are skipped", {{}, {at("AddRoute", 0, 1, 1)}}, {"AddRoute/0/1"}},
  };
  // In the clock case the merge compares set heads. AddPolicy's head at 50 loses to DelPolicy at
  // 30, and then AddPolicy/0/1 and AddPolicy/0/2 follow in offset order, although the latter's
  // timestamp of 10 is the earliest of all.
  for (const Case& c : cases) EXPECT_EQ(order_of(c.sets), c.expected) << c.what;
}

}  // namespace
}  // namespace qv
