#pragma once
// Drives an engine without a broker: messages go straight to the topic handlers, and what the
// engine publishes is counted (and kept when asked) by a bus of its own.
#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/bus.h"
#include "engine/engine_state.h"
#include "feed/broker.h"
#include "feed/messages.h"

namespace qv::feed {

class CountingBus : public Bus {
 public:
  explicit CountingBus(bool keep = false) : keep_(keep) {}
  std::vector<MessageSet> poll() override { return {}; }
  void mark_consumed(const MessageSet&) override {}
  void commit() override {}
  void publish(std::string_view topic, std::string_view value) override;
  void flush(const std::function<void()>&) override {}

  struct TopicCount {
    std::size_t records = 0;
    std::size_t bytes = 0;
    std::size_t largest = 0;
  };
  std::map<std::string, TopicCount, std::less<>> counts;
  std::size_t total_bytes = 0;
  std::vector<BrokerRecord> kept;  // when keeping
  void clear() {
    counts.clear();
    total_bytes = 0;
    kept.clear();
  }

 private:
  bool keep_;
};

// Wall time stands still (its texts stay comparable); the monotonic clock runs.
class StillClock : public Clock {
 public:
  u64 wall_ms() override { return 1'765'706'400'000; }
  i64 utc_seconds() override { return 1'765'706'400; }
  std::string local_time_text() override { return "2025-12-14 10:00:00.000"; }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
};

// Hands each message to its topic's handler. Returns the number that could not be handed over
// (not a five-item array, or a topic without handler).
std::size_t feed_messages(Engine& engine, const std::vector<FeedMessage>& messages);

// One rapid run followed by the publishing that ends its pass.
void run_and_publish(Engine& engine);

}  // namespace qv::feed
