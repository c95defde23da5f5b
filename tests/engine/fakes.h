#pragma once

// A bus and a clock that tests drive by hand.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "engine/bus.h"
#include "engine/log_publisher.h"

namespace qv::test {

class FakeBus : public Bus {
 public:
  struct Sent {
    std::string topic;
    std::string value;
  };

  // What poll returns next, one entry per poll; polls beyond them return nothing.
  std::deque<std::vector<MessageSet>> polls;
  // Everything the engine did with the bus, in order: "publish <topic> <value>", "mark <n>",
  // "commit", "flush", "poll", "refuse <topic> <bytes>".
  std::vector<std::string> events;
  std::vector<Sent> sent;
  // Records larger than this are refused, as the broker's size limit does.
  std::size_t max_bytes = SIZE_MAX;
  std::vector<RefusedRecord> refused;
  // How a flush waits: called with the caller's hook; unset, a flush ends at once.
  std::function<void(const std::function<void()>&)> flushing;

  std::vector<MessageSet> poll() override {
    events.push_back("poll");
    if (polls.empty()) return {};
    auto sets = std::move(polls.front());
    polls.pop_front();
    return sets;
  }
  void mark_consumed(const MessageSet& set) override {
    events.push_back("mark " + std::to_string(set.size()));
  }
  void commit() override { events.push_back("commit"); }
  void publish(std::string_view topic, std::string_view value) override {
    if (value.size() > max_bytes) {
      events.push_back("refuse " + std::string(topic) + " " + std::to_string(value.size()));
      refused.push_back({std::string(topic), value.size()});
      return;
    }
    events.push_back("publish " + std::string(topic) + " " + std::string(value));
    sent.push_back({std::string(topic), std::string(value)});
  }
  void flush(const std::function<void()>& while_waiting) override {
    events.push_back("flush");
    if (flushing) flushing(while_waiting);
  }
  std::vector<RefusedRecord> take_refused() override { return std::exchange(refused, {}); }

  // Values published on one topic, in order.
  std::vector<std::string> on(std::string_view topic) const {
    std::vector<std::string> out;
    for (const auto& s : sent) {
      if (s.topic == topic) out.push_back(s.value);
    }
    return out;
  }
  void clear() {
    events.clear();
    sent.clear();
  }
};

// One message set of a topic, offsets from 0.
inline MessageSet message_set(const std::string& topic, std::vector<std::string> values) {
  MessageSet set;
  std::int64_t offset = 0;
  for (auto& v : values) set.push_back({topic, 0, offset++, std::move(v)});
  return set;
}

class FakeClock : public Clock {
 public:
  u64 wall = 1'700'000'000'000;
  i64 utc = 1'700'000'000;
  std::string local = "2023-11-14 22:13:20.000";
  std::chrono::steady_clock::time_point mono{};

  u64 wall_ms() override { return wall; }
  i64 utc_seconds() override { return utc; }
  std::string local_time_text() override { return local; }
  std::chrono::steady_clock::time_point monotonic() override { return mono; }
};

// Installs a fresh process logger, with SPDLOG_LEVEL set to `setting` (unset when null) while it
// is read.
inline void install_logger(LevelFilter runtime, const char* setting = nullptr) {
  reset_logger_for_tests();
  if (setting) {
    setenv("SPDLOG_LEVEL", setting, 1);
  } else {
    unsetenv("SPDLOG_LEVEL");
  }
  init_logger(runtime);
  unsetenv("SPDLOG_LEVEL");
}

}  // namespace qv::test
