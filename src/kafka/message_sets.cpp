/*
 * Groups one poll's consumed records into one set per topic partition, then gives the offset to
 * store once a set is handled. group_by_partition builds the sets and next_offset reads one of
 * them.
 */
#include "kafka/message_sets.h"

#include <algorithm>
#include <utility>

namespace qv {

std::vector<MessageSet> group_by_partition(std::vector<ConsumedMessage> messages) {
  std::vector<MessageSet> sets;
  for (ConsumedMessage& message : messages) {
    auto same_partition = [&](const MessageSet& set) {
      // Each set gets its first record as soon as it is created, so front() never sees an empty
      // set.
      return set.front().partition == message.partition && set.front().topic == message.topic;
    };
    // A poll covers a handful of partitions, so a linear search is the cheap choice.
    auto it = std::find_if(sets.begin(), sets.end(), same_partition);
    if (it == sets.end()) {
      sets.emplace_back();
      it = sets.end() - 1;
    }
    it->push_back(std::move(message));
  }
  for (MessageSet& set : sets) {
    // A stable sort keeps arrival order among records that share an offset.
    std::stable_sort(
        set.begin(), set.end(),
        [](const ConsumedMessage& a, const ConsumedMessage& b) { return a.offset < b.offset; });
  }
  return sets;
}

std::int64_t next_offset(const MessageSet& set) {
  std::int64_t highest = set.front().offset;
  for (const ConsumedMessage& message : set) highest = std::max(highest, message.offset);
  // Offsets 5, 7, 6 give 8; the set need not be sorted.
  return highest + 1;
}

}  // namespace qv
