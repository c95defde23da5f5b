#pragma once

#include <memory>
#include <string_view>

#include "engine/bus.h"
#include "kafka/topics.h"

namespace qv {

// The engine's message bus over Kafka: one producer and one consumer of the group
// qv_policy_engine subscribed to the eight input topics. Every failure that the clients do not
// recover from themselves stops the process through fatal(); so does a consumer that has had no
// group coordinator for as long as the producer waits for a delivery (it would hear nothing more).
// A record larger than the producer's message.max.bytes, or refused by the broker for its size,
// is dropped and handed out by take_refused().
class KafkaBus final : public Bus {
 public:
  struct Clients;
  explicit KafkaBus(std::unique_ptr<Clients> clients);
  ~KafkaBus() override;
  KafkaBus(const KafkaBus&) = delete;
  KafkaBus& operator=(const KafkaBus&) = delete;

  std::vector<MessageSet> poll() override;
  void mark_consumed(const MessageSet& set) override;
  void commit() override;
  void publish(std::string_view topic, std::string_view value) override;
  void flush(const std::function<void()>& while_waiting) override;
  std::vector<RefusedRecord> take_refused() override;

 private:
  std::unique_ptr<Clients> clients_;
};

// Creates the producer, checks that the broker answers, then creates the consumer and subscribes
// it. Stops the process when a client cannot be created or the broker cannot be reached.
// The broker list is fixed for the engine; tests point it elsewhere.
std::unique_ptr<KafkaBus> make_kafka_bus(std::string_view brokers = kBrokerAddress);

}  // namespace qv
