#include "engine/message_order.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

#include "engine/topics.h"

namespace qv {

namespace {

// Unsubscribed names (only tests send them) come after the subscribed ones.
std::size_t topic_rank(const std::string& topic) {
  auto it = std::find(kConsumedTopics.begin(), kConsumedTopics.end(), topic);
  return static_cast<std::size_t>(it - kConsumedTopics.begin());
}

struct Head {
  const MessageSet* set;
  std::size_t rank;
  std::size_t next = 0;  // index of the set's first record not yet taken

  auto key() const {
    const ConsumedMessage& m = (*set)[next];
    return std::tuple(m.timestamp_ms, rank, m.partition, m.offset);
  }
};

}  // namespace

// A merge, not a sort: a set keeps its offset order even where producers' clocks disagree.
std::vector<const ConsumedMessage*> production_order(const std::vector<MessageSet>& sets) {
  std::vector<Head> heads;
  std::size_t total = 0;
  for (const MessageSet& set : sets) {
    if (set.empty()) continue;
    heads.push_back(Head{&set, topic_rank(set.front().topic)});
    total += set.size();
  }
  std::vector<const ConsumedMessage*> order;
  order.reserve(total);
  // A poll holds a handful of sets, so picking the least head by a scan is the cheap choice.
  while (!heads.empty()) {
    auto least = std::min_element(heads.begin(), heads.end(),
                                  [](const Head& a, const Head& b) { return a.key() < b.key(); });
    order.push_back(&(*least->set)[least->next]);
    if (++least->next == least->set->size()) heads.erase(least);
  }
  return order;
}

}  // namespace qv
