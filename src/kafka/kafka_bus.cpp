#include "kafka/kafka_bus.h"

#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "common/fatal.h"
#include "json/parse.h"
#include "kafka/message_sets.h"

namespace qv {

struct KafkaBus::Clients {
  rd_kafka_t* producer = nullptr;
  rd_kafka_t* consumer = nullptr;
  // The producer's own limit on the size of a record (message.max.bytes).
  std::size_t max_message_bytes = 0;
  std::vector<RefusedRecord> refused;
  // Statistics time (µs) of the first report since the consumer last had a group coordinator.
  std::optional<std::int64_t> coordinator_lost_at;
  bool coordinator_gone = false;
  std::string last_consumer_error;

  ~Clients() {
    if (consumer != nullptr) {
      rd_kafka_consumer_close(consumer);
      rd_kafka_destroy(consumer);
    }
    if (producer != nullptr) {
      rd_kafka_flush(producer, 10000);
      rd_kafka_destroy(producer);
    }
  }
};

namespace {

using Setting = std::pair<const char*, const char*>;

// Settings both clients share.
constexpr Setting kCommonSettings[] = {
    {"client.id", ""},
    {"connections.max.idle.ms", "540000"},
    {"security.protocol", "plaintext"},
};

constexpr Setting kProducerSettings[] = {
    {"acks", "1"},
    {"request.timeout.ms", "30000"},
    {"message.timeout.ms", "30000"},
    {"compression.type", "none"},
    {"linger.ms", "0"},
    {"max.in.flight.requests.per.connection", "1"},
};

// Both halves of the bus give up on the broker together: the producer after message.timeout.ms,
// the consumer after this long without a group coordinator.
constexpr std::int64_t kCoordinatorTimeoutUs = 30'000'000;

constexpr Setting kConsumerSettings[] = {
    {"group.id", kConsumerGroup.data()},
    {"enable.auto.commit", "false"},
    {"enable.auto.offset.store", "false"},
    {"auto.offset.reset", "latest"},
    {"max.partition.fetch.bytes", "10000000"},
    {"fetch.wait.max.ms", "100"},
    {"fetch.min.bytes", "4096"},
    {"check.crcs", "true"},
    // A run may keep the loop away from poll for long; the group must not drop the engine then.
    {"max.poll.interval.ms", "86400000"},
    // Heartbeats come from the client's own thread, so a short session only speeds up the
    // hand-over after a restart.
    {"session.timeout.ms", "10000"},
    // The statistics report whether the group has a coordinator.
    {"statistics.interval.ms", "1000"},
    // A broker that comes back answers a moment before it has its topics again; the group sees
    // them, and gets its partitions back, only at the next refresh of its topics' metadata.
    {"topic.metadata.refresh.interval.ms", "5000"},
};

// How long the first message of a poll is waited for.
constexpr int kPollWaitMs = 100;
// How long a poll waits for more once it has records: the client hands on one fetch response
// partition by partition, and a poll that ended between two of them would hand a later record of
// one topic over before an earlier one of another.
constexpr int kSettleMs = 5;
// Records taken per poll at most; the rest waits for the next pass.
constexpr std::size_t kMaxPollRecords = 10000;
// How long flush waits between two calls of its caller's hook.
constexpr int kFlushSliceMs = 100;
// Bound on the start-up check that the broker answers.
constexpr int kProbeTimeoutMs = 10000;

std::string err_text(rd_kafka_resp_err_t err) { return rd_kafka_err2str(err); }

// Conditions the client recovers from by itself (reconnects, rejoins, metadata refreshes).
bool is_transient(rd_kafka_resp_err_t err) {
  switch (err) {
    case RD_KAFKA_RESP_ERR__TRANSPORT:
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR__TIMED_OUT:
    case RD_KAFKA_RESP_ERR__WAIT_COORD:
    case RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION:
    case RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC:
    case RD_KAFKA_RESP_ERR__STATE:
    case RD_KAFKA_RESP_ERR__ASSIGNMENT_LOST:
    case RD_KAFKA_RESP_ERR__MAX_POLL_EXCEEDED:
    case RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART:
    case RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE:
    case RD_KAFKA_RESP_ERR_NOT_LEADER_FOR_PARTITION:
    case RD_KAFKA_RESP_ERR_REQUEST_TIMED_OUT:
    case RD_KAFKA_RESP_ERR_COORDINATOR_LOAD_IN_PROGRESS:
    case RD_KAFKA_RESP_ERR_COORDINATOR_NOT_AVAILABLE:
    case RD_KAFKA_RESP_ERR_NOT_COORDINATOR:
    case RD_KAFKA_RESP_ERR_REBALANCE_IN_PROGRESS:
    case RD_KAFKA_RESP_ERR_ILLEGAL_GENERATION:
    case RD_KAFKA_RESP_ERR_UNKNOWN_MEMBER_ID:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void stop_on_fatal_error(rd_kafka_t* rk) {
  char reason[512] = "";
  rd_kafka_resp_err_t err = rd_kafka_fatal_error(rk, reason, sizeof reason);
  fatal("Fatal Kafka client error: " + (err ? std::string(reason) : std::string("unknown")));
}

void on_error(rd_kafka_t* rk, int err, const char* reason, void* opaque) {
  if (err == RD_KAFKA_RESP_ERR__FATAL) stop_on_fatal_error(rk);
  auto* clients = static_cast<KafkaBus::Clients*>(opaque);
  if (rk == clients->consumer) clients->last_consumer_error = reason;
  std::fprintf(stderr, "Kafka client error: %s\n", reason);
  std::fflush(stderr);
}

void on_delivery(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
  if (message->err == RD_KAFKA_RESP_ERR_NO_ERROR) return;
  std::string topic = rd_kafka_topic_name(message->rkt);
  if (message->err == RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE) {
    static_cast<KafkaBus::Clients*>(opaque)->refused.push_back({topic, message->len});
    return;
  }
  fatal("Failed to deliver message on topic " + topic + ": " + err_text(message->err));
}

std::string_view text_at(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return {};
  const json::Value* v = object.get_object().if_contains(key);
  if (v == nullptr || !v->is_string()) return {};
  return {v->get_string().data(), v->get_string().size()};
}

// A coordinator that is known but cannot be reached is no coordinator: the group hears nothing.
bool has_group_coordinator(const json::Value& stats) {
  const json::Value* group = stats.get_object().if_contains("cgrp");
  const json::Value* brokers = stats.get_object().if_contains("brokers");
  if (group == nullptr || brokers == nullptr || !brokers->is_object()) return false;
  const json::Value* coordinator = brokers->get_object().if_contains("GroupCoordinator");
  return text_at(*group, "state") == "up" && coordinator != nullptr &&
         text_at(*coordinator, "state") == "UP";
}

// Served by the consumer's poll. Times come from the reports themselves, so reports that queue up
// while a long run keeps the loop away from poll do not count as time without a coordinator.
int on_statistics(rd_kafka_t*, char* text, std::size_t size, void* opaque) {
  auto* clients = static_cast<KafkaBus::Clients*>(opaque);
  auto stats = json::parse(std::string_view(text, size));
  if (!stats || !stats->is_object()) return 0;
  const json::Value* ts = stats->get_object().if_contains("ts");
  if (ts == nullptr || !ts->is_int64()) return 0;
  if (has_group_coordinator(*stats)) {
    clients->coordinator_lost_at.reset();
  } else if (!clients->coordinator_lost_at) {
    clients->coordinator_lost_at = ts->get_int64();
  } else if (ts->get_int64() - *clients->coordinator_lost_at >= kCoordinatorTimeoutUs) {
    clients->coordinator_gone = true;
  }
  return 0;  // the client frees the text
}

rd_kafka_conf_t* make_conf(std::string_view brokers, const char* client_kind,
                           KafkaBus::Clients* clients) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  auto set = [&](const char* name, const char* value) {
    if (rd_kafka_conf_set(conf, name, value, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      fatal(std::string("Failed to create Kafka ") + client_kind + ": " + errstr);
    }
  };
  set("bootstrap.servers", std::string(brokers).c_str());
  for (const auto& [name, value] : kCommonSettings) set(name, value);
  rd_kafka_conf_set_error_cb(conf, on_error);
  rd_kafka_conf_set_opaque(conf, clients);
  return conf;
}

rd_kafka_t* create_client(rd_kafka_type_t type, rd_kafka_conf_t* conf, const char* client_kind) {
  char errstr[512];
  rd_kafka_t* rk = rd_kafka_new(type, conf, errstr, sizeof errstr);  // owns conf on success
  if (rk == nullptr) {
    rd_kafka_conf_destroy(conf);
    fatal(std::string("Failed to create Kafka ") + client_kind + ": " + errstr);
  }
  return rk;
}

std::size_t max_message_bytes(rd_kafka_t* producer) {
  char value[32];
  std::size_t size = sizeof value;
  if (rd_kafka_conf_get(rd_kafka_conf(producer), "message.max.bytes", value, &size) !=
      RD_KAFKA_CONF_OK) {
    fatal("Failed to create Kafka producer: message.max.bytes unknown");
  }
  return std::strtoull(value, nullptr, 10);
}

}  // namespace

KafkaBus::KafkaBus(std::unique_ptr<Clients> clients) : clients_(std::move(clients)) {}

KafkaBus::~KafkaBus() = default;

std::unique_ptr<KafkaBus> make_kafka_bus(std::string_view brokers) {
  auto clients = std::make_unique<KafkaBus::Clients>();

  rd_kafka_conf_t* conf = make_conf(brokers, "producer", clients.get());
  char errstr[512];
  for (const auto& [name, value] : kProducerSettings) {
    if (rd_kafka_conf_set(conf, name, value, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      fatal(std::string("Failed to create Kafka producer: ") + errstr);
    }
  }
  rd_kafka_conf_set_dr_msg_cb(conf, on_delivery);
  clients->producer = create_client(RD_KAFKA_PRODUCER, conf, "producer");
  clients->max_message_bytes = max_message_bytes(clients->producer);

  // Creating a client does not connect; ask the broker for its metadata so that an absent broker
  // stops the start-up here instead of leaving the engine waiting.
  const rd_kafka_metadata_t* metadata = nullptr;
  rd_kafka_resp_err_t err =
      rd_kafka_metadata(clients->producer, 0, nullptr, &metadata, kProbeTimeoutMs);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    fatal("Failed to reach Kafka broker " + std::string(brokers) + ": " + err_text(err));
  }
  rd_kafka_metadata_destroy(metadata);

  conf = make_conf(brokers, "consumer", clients.get());
  for (const auto& [name, value] : kConsumerSettings) {
    if (rd_kafka_conf_set(conf, name, value, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      fatal(std::string("Failed to create Kafka consumer: ") + errstr);
    }
  }
  rd_kafka_conf_set_stats_cb(conf, on_statistics);
  clients->consumer = create_client(RD_KAFKA_CONSUMER, conf, "consumer");
  // Client events (errors) are then served by the consumer's poll.
  rd_kafka_poll_set_consumer(clients->consumer);

  rd_kafka_topic_partition_list_t* topics =
      rd_kafka_topic_partition_list_new(static_cast<int>(kConsumedTopics.size()));
  for (std::string_view topic : kConsumedTopics) {
    rd_kafka_topic_partition_list_add(topics, std::string(topic).c_str(), RD_KAFKA_PARTITION_UA);
  }
  err = rd_kafka_subscribe(clients->consumer, topics);
  rd_kafka_topic_partition_list_destroy(topics);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    fatal("Failed to subscribe Kafka consumer: " + err_text(err));
  }
  return std::make_unique<KafkaBus>(std::move(clients));
}

std::vector<MessageSet> KafkaBus::poll() {
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(kPollWaitMs);
  std::vector<ConsumedMessage> records;
  while (records.size() < kMaxPollRecords) {
    // Wait for the first record; after it, for what follows within the settling time.
    int wait_ms = kSettleMs;
    if (records.empty()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    rd_kafka_message_t* message = rd_kafka_consumer_poll(clients_->consumer, wait_ms);
    if (message == nullptr) {
      if (!records.empty() || SteadyClock::now() >= deadline) break;
      continue;
    }
    rd_kafka_resp_err_t err = message->err;
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      const char* payload = static_cast<const char*>(message->payload);
      records.push_back(
          ConsumedMessage{rd_kafka_topic_name(message->rkt), message->partition, message->offset,
                          payload != nullptr ? std::string(payload, message->len) : std::string(),
                          rd_kafka_message_timestamp(message, nullptr)});
      rd_kafka_message_destroy(message);
      continue;
    }
    std::string reason = rd_kafka_message_errstr(message);
    rd_kafka_message_destroy(message);
    if (err == RD_KAFKA_RESP_ERR__FATAL) stop_on_fatal_error(clients_->consumer);
    if (err == RD_KAFKA_RESP_ERR__PARTITION_EOF) continue;
    if (!is_transient(err)) fatal("Kafka poll failed: " + reason);
    clients_->last_consumer_error = reason;
    std::fprintf(stderr, "Kafka consumer error: %s\n", reason.c_str());
    std::fflush(stderr);
  }
  if (clients_->coordinator_gone) {
    const std::string& last = clients_->last_consumer_error;
    fatal("Kafka poll failed: no group coordinator for 30 s" +
          (last.empty() ? std::string() : ": " + last));
  }
  return group_by_partition(std::move(records));
}

void KafkaBus::mark_consumed(const MessageSet& set) {
  if (set.empty()) return;
  rd_kafka_topic_partition_list_t* offsets = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(offsets, set.front().topic.c_str(), set.front().partition)
      ->offset = next_offset(set);
  rd_kafka_resp_err_t err = rd_kafka_offsets_store(clients_->consumer, offsets);
  rd_kafka_topic_partition_list_destroy(offsets);
  // A partition taken away by a rebalance since the poll refuses the offset; its records come
  // again from the last commit, which is what a new owner would do as well.
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR && !is_transient(err)) {
    fatal("Failed to mark Kafka messages consumed: " + err_text(err));
  }
}

void KafkaBus::commit() {
  rd_kafka_resp_err_t err = rd_kafka_commit(clients_->consumer, nullptr, 0);
  if (err == RD_KAFKA_RESP_ERR_NO_ERROR || err == RD_KAFKA_RESP_ERR__NO_OFFSET) return;
  if (err == RD_KAFKA_RESP_ERR__FATAL) stop_on_fatal_error(clients_->consumer);
  if (!is_transient(err)) fatal("Failed to commit Kafka offsets: " + err_text(err));
  // The offsets stay stored and go out with the next commit.
  std::fprintf(stderr, "Kafka commit failed, retried next pass: %s\n", err_text(err).c_str());
  std::fflush(stderr);
}

void KafkaBus::publish(std::string_view topic, std::string_view value) {
  const std::string name(topic);
  // Known before sending: no need to wait for the broker to say so.
  if (value.size() > clients_->max_message_bytes) {
    clients_->refused.push_back({name, value.size()});
    return;
  }
  for (;;) {
    rd_kafka_resp_err_t err =
        rd_kafka_producev(clients_->producer, RD_KAFKA_V_TOPIC(name.c_str()),
                          RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
                          RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END);
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) break;
    if (err == RD_KAFKA_RESP_ERR__FATAL) stop_on_fatal_error(clients_->producer);
    // The client's own check counts the record's framing as well.
    if (err == RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE) {
      clients_->refused.push_back({name, value.size()});
      return;
    }
    if (err != RD_KAFKA_RESP_ERR__QUEUE_FULL) {
      fatal("Failed to send message on topic " + name + ": " + err_text(err));
    }
    // The local queue is full: let deliveries complete, then try again.
    rd_kafka_poll(clients_->producer, 100);
  }
  // Serve delivery reports as they come so that a failure stops the process early.
  rd_kafka_poll(clients_->producer, 0);
}

void KafkaBus::flush(const std::function<void()>& while_waiting) {
  // Every record times out after 30 s at most, so this ends.
  while (rd_kafka_outq_len(clients_->producer) > 0) {
    rd_kafka_flush(clients_->producer, kFlushSliceMs);
    if (while_waiting) while_waiting();
  }
}

std::vector<RefusedRecord> KafkaBus::take_refused() { return std::exchange(clients_->refused, {}); }

}  // namespace qv
