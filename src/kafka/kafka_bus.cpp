#include "kafka/kafka_bus.h"

#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "common/fatal.h"
#include "kafka/message_sets.h"

namespace qv {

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
};

// How long the first message of a poll is waited for.
constexpr int kPollWaitMs = 100;
// Records taken per poll at most; the rest waits for the next pass.
constexpr std::size_t kMaxPollRecords = 10000;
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

void on_error(rd_kafka_t* rk, int err, const char* reason, void*) {
  if (err == RD_KAFKA_RESP_ERR__FATAL) stop_on_fatal_error(rk);
  std::fprintf(stderr, "Kafka client error: %s\n", reason);
  std::fflush(stderr);
}

void on_delivery(rd_kafka_t*, const rd_kafka_message_t* message, void*) {
  if (message->err == RD_KAFKA_RESP_ERR_NO_ERROR) return;
  fatal("Failed to deliver message on topic " + std::string(rd_kafka_topic_name(message->rkt)) +
        ": " + err_text(message->err));
}

rd_kafka_conf_t* make_conf(std::string_view brokers, const char* client_kind) {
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

}  // namespace

struct KafkaBus::Clients {
  rd_kafka_t* producer = nullptr;
  rd_kafka_t* consumer = nullptr;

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

KafkaBus::KafkaBus(std::unique_ptr<Clients> clients) : clients_(std::move(clients)) {}

KafkaBus::~KafkaBus() = default;

std::unique_ptr<KafkaBus> make_kafka_bus(std::string_view brokers) {
  auto clients = std::make_unique<KafkaBus::Clients>();

  rd_kafka_conf_t* conf = make_conf(brokers, "producer");
  char errstr[512];
  for (const auto& [name, value] : kProducerSettings) {
    if (rd_kafka_conf_set(conf, name, value, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      fatal(std::string("Failed to create Kafka producer: ") + errstr);
    }
  }
  rd_kafka_conf_set_dr_msg_cb(conf, on_delivery);
  clients->producer = create_client(RD_KAFKA_PRODUCER, conf, "producer");

  // Creating a client does not connect; ask the broker for its metadata so that an absent broker
  // stops the start-up here instead of leaving the engine waiting.
  const rd_kafka_metadata_t* metadata = nullptr;
  rd_kafka_resp_err_t err =
      rd_kafka_metadata(clients->producer, 0, nullptr, &metadata, kProbeTimeoutMs);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    fatal("Failed to reach Kafka broker " + std::string(brokers) + ": " + err_text(err));
  }
  rd_kafka_metadata_destroy(metadata);

  conf = make_conf(brokers, "consumer");
  for (const auto& [name, value] : kConsumerSettings) {
    if (rd_kafka_conf_set(conf, name, value, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      fatal(std::string("Failed to create Kafka consumer: ") + errstr);
    }
  }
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
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kPollWaitMs);
  std::vector<ConsumedMessage> records;
  while (records.size() < kMaxPollRecords) {
    // Wait for the first record only; after it, take what is already there.
    int wait_ms = 0;
    if (records.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    rd_kafka_message_t* message = rd_kafka_consumer_poll(clients_->consumer, wait_ms);
    if (message == nullptr) {
      if (!records.empty() || wait_ms == 0) break;
      continue;
    }
    rd_kafka_resp_err_t err = message->err;
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      const char* payload = static_cast<const char*>(message->payload);
      records.push_back(
          ConsumedMessage{rd_kafka_topic_name(message->rkt), message->partition, message->offset,
                          payload != nullptr ? std::string(payload, message->len) : std::string()});
      rd_kafka_message_destroy(message);
      continue;
    }
    std::string reason = rd_kafka_message_errstr(message);
    rd_kafka_message_destroy(message);
    if (err == RD_KAFKA_RESP_ERR__FATAL) stop_on_fatal_error(clients_->consumer);
    if (err == RD_KAFKA_RESP_ERR__PARTITION_EOF) continue;
    if (!is_transient(err)) fatal("Kafka poll failed: " + reason);
    std::fprintf(stderr, "Kafka consumer error: %s\n", reason.c_str());
    std::fflush(stderr);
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
  for (;;) {
    rd_kafka_resp_err_t err =
        rd_kafka_producev(clients_->producer, RD_KAFKA_V_TOPIC(name.c_str()),
                          RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
                          RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END);
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) break;
    if (err == RD_KAFKA_RESP_ERR__FATAL) stop_on_fatal_error(clients_->producer);
    if (err != RD_KAFKA_RESP_ERR__QUEUE_FULL) {
      fatal("Failed to send message on topic " + name + ": " + err_text(err));
    }
    // The local queue is full: let deliveries complete, then try again.
    rd_kafka_poll(clients_->producer, 100);
  }
  // Serve delivery reports as they come so that a failure stops the process early.
  rd_kafka_poll(clients_->producer, 0);
}

void KafkaBus::flush() {
  // Every record times out after 30 s at most, so this ends.
  while (rd_kafka_outq_len(clients_->producer) > 0) rd_kafka_flush(clients_->producer, 1000);
}

}  // namespace qv
