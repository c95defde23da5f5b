#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One consumed record.
struct ConsumedMessage {
  std::string topic;
  std::int32_t partition = 0;
  std::int64_t offset = 0;
  std::string value;
  // When the record was produced (ms since the epoch); -1 when the broker gave none.
  std::int64_t timestamp_ms = -1;
};

// Records of one topic partition, in offset order.
using MessageSet = std::vector<ConsumedMessage>;

// A record the bus dropped because the broker's limit on record size refuses it.
struct RefusedRecord {
  std::string topic;
  std::size_t bytes = 0;
  bool operator==(const RefusedRecord&) const = default;
};

// The message bus as the engine loop sees it. The Kafka implementation lives in kafka/; tests use a
// fake. Every failure of the real bus stops the process through fatal(), so none is reported here,
// except a record too large for the broker: one oversized record must not stop the engine for good
// (it would meet the same record again after a restart), so it is dropped and reported.
class Bus {
 public:
  virtual ~Bus() = default;
  // Waits up to about 100 ms for the first message, then returns what is ready, grouped per topic
  // partition in offset order. The engine handles the records in production order (see
  // production_order), so the sets' order does not matter.
  virtual std::vector<MessageSet> poll() = 0;
  // Records that every message of the set was handled (its offset + 1 is stored for the commit).
  virtual void mark_consumed(const MessageSet& set) = 0;
  // Commits the stored offsets of the group synchronously; nothing new to commit is a success.
  virtual void commit() = 0;
  // Sends one value-only record to a topic. Delivery may be pipelined; see flush().
  virtual void publish(std::string_view topic, std::string_view value) = 0;
  // Waits until every record published so far is acknowledged; a failed delivery stops the process.
  // A long wait is cut into slices of about 100 ms, and `while_waiting`, when set, is called after
  // each: the engine's keepalive must not pause while a large backlog is delivered. What it
  // publishes is delivered before flush returns.
  virtual void flush(const std::function<void()>& while_waiting) = 0;
  // The records refused for their size since the last call, in the order they were refused. A bus
  // without a size limit refuses nothing.
  virtual std::vector<RefusedRecord> take_refused() { return {}; }
};

}  // namespace qv
