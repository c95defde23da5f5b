#pragma once
// Plain Kafka clients for the converter: a producer of value-only records and a reader of the
// engine's output topics from their current ends. One partition per topic, as on the local broker.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/messages.h"

struct rd_kafka_s;

namespace qv::feed {

struct BrokerRecord {
  std::string topic;
  std::string value;
};

class FeedProducer {
 public:
  explicit FeedProducer(const std::string& brokers);
  ~FeedProducer();
  FeedProducer(const FeedProducer&) = delete;
  FeedProducer& operator=(const FeedProducer&) = delete;
  // Queues every message, then waits until all are acknowledged; false with error() on failure.
  bool publish(const std::vector<FeedMessage>& messages,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
  const std::string& error() const { return error_; }

 private:
  rd_kafka_s* rk_ = nullptr;
  std::string error_;
  int failed_ = 0;
};

class TopicReader {
 public:
  // Starts at the current end of partition 0 of each topic.
  TopicReader(const std::string& brokers, const std::vector<std::string>& topics);
  ~TopicReader();
  TopicReader(const TopicReader&) = delete;
  TopicReader& operator=(const TopicReader&) = delete;
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::optional<BrokerRecord> next(std::chrono::milliseconds timeout);

 private:
  rd_kafka_s* rk_ = nullptr;
  std::string error_;
};

// Waits until the engine's consumer group reads what is sent: the engine starts at the latest
// offset, so records sent before its group has its partitions would be lost. Sends a record the
// engine reads and drops (on DelRoute) until the group commits past one of them.
bool wait_for_engine(const std::string& brokers, std::chrono::milliseconds timeout);

}  // namespace qv::feed
