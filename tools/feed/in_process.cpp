/*
 * Lets an Engine run without a broker. CountingBus keeps per-topic statistics of what the engine
 * publishes, feed_messages hands parsed values straight to the topic handlers, and run_and_publish
 * performs one rapid run.
 */
#include "feed/in_process.h"

#include "engine/dispatch.h"
#include "engine/publishing.h"
#include "engine/run.h"
#include "json/parse.h"

namespace qv::feed {

void CountingBus::publish(std::string_view topic, std::string_view value) {
  auto it = counts.find(topic);
  // counts uses std::less<>, so a string_view finds an entry without a temporary string; the entry
  // is created on the topic's first record.
  if (it == counts.end()) it = counts.emplace(std::string(topic), TopicCount{}).first;
  ++it->second.records;
  it->second.bytes += value.size();
  if (value.size() > it->second.largest) it->second.largest = value.size();
  total_bytes += value.size();
  if (keep_) kept.push_back(BrokerRecord{std::string(topic), std::string(value)});
}

std::size_t feed_messages(Engine& engine, const std::vector<FeedMessage>& messages) {
  std::size_t refused = 0;
  for (const FeedMessage& m : messages) {
    TopicHandler handler = find_topic_handler(m.topic);
    auto parsed = json::parse(m.value);
    // An unknown topic, unparsable JSON or a value that is not a five-item array is counted and
    // skipped, so a handler only ever sees five items.
    if (handler == nullptr || !parsed || !parsed->is_array() || parsed->get_array().size() != 5) {
      ++refused;
      continue;
    }
    handler(engine, parsed->get_array());
  }
  return refused;
}

void run_and_publish(Engine& engine) {
  // Publishing comes after the run, so the bus sees that run's results.
  carry_out_run(engine, RunKind::kRapid, default_run_operations());
  publish_results(engine);
}

}  // namespace qv::feed
