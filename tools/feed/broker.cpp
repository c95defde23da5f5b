/*
 * Builds librdkafka producer and consumer clients through make_client, which applies one list of
 * settings to either kind. FeedProducer copies each record into the client's queue, flushes, and
 * learns of failed deliveries through a callback that counts into its failed_ member via the
 * opaque pointer. TopicReader assigns partition 0 of each topic by hand at its high watermark, so
 * it sees only records produced after it starts. wait_for_engine sends probe records and watches
 * the engine group's committed offset.
 */
#include "feed/broker.h"

#include <librdkafka/rdkafka.h>

#include <thread>

#include "kafka/topics.h"

namespace qv::feed {

namespace {

// bootstrap.servers is put first and log_level last around the caller's settings. The c_str
// pointers are used only inside this call. On any failure the configuration is destroyed here and
// the reason left in error; on success rd_kafka_new owns it.
rd_kafka_t* make_client(rd_kafka_type_t type, const std::string& brokers,
                        std::vector<std::pair<const char*, const char*>> settings,
                        void (*on_delivery)(rd_kafka_t*, const rd_kafka_message_t*, void*),
                        void* opaque, std::string& error) {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  settings.insert(settings.begin(), {"bootstrap.servers", brokers.c_str()});
  settings.push_back({"log_level", "3"});
  for (const auto& [name, value] : settings) {
    if (rd_kafka_conf_set(conf, name, value, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      error = errstr;
      rd_kafka_conf_destroy(conf);
      return nullptr;
    }
  }
  // Only a producer passes a delivery callback; the opaque value reaches it as its third argument.
  if (on_delivery != nullptr) rd_kafka_conf_set_dr_msg_cb(conf, on_delivery);
  rd_kafka_conf_set_opaque(conf, opaque);
  rd_kafka_t* rk = rd_kafka_new(type, conf, errstr, sizeof errstr);
  if (rk == nullptr) {
    error = errstr;
    rd_kafka_conf_destroy(conf);
  }
  return rk;
}

// opaque points to the producer's failed_ counter, and each report with an error adds one. Reports
// run during rd_kafka_poll and rd_kafka_flush.
void delivered(rd_kafka_t*, const rd_kafka_message_t* m, void* opaque) {
  if (m->err != RD_KAFKA_RESP_ERR_NO_ERROR) ++*static_cast<int*>(opaque);
}

}  // namespace

FeedProducer::FeedProducer(const std::string& brokers) {
  rk_ = make_client(RD_KAFKA_PRODUCER, brokers, {{"linger.ms", "5"}, {"acks", "1"}}, delivered,
                    &failed_, error_);
}

FeedProducer::~FeedProducer() {
  if (rk_ != nullptr) {
    // Gives queued records up to 5000 ms to be delivered before the client is torn down.
    rd_kafka_flush(rk_, 5000);
    rd_kafka_destroy(rk_);
  }
}

// A full local queue is not an error: polling for 50 ms serves delivery reports, which frees room,
// and the same message is retried. RD_KAFKA_MSG_F_COPY means the caller's strings need not outlive
// the call. Any other produce error stops at once, leaving earlier messages queued.
bool FeedProducer::publish(const std::vector<FeedMessage>& messages,
                           std::chrono::milliseconds timeout) {
  if (rk_ == nullptr) return false;
  for (const FeedMessage& m : messages) {
    for (;;) {
      rd_kafka_resp_err_t err =
          rd_kafka_producev(rk_, RD_KAFKA_V_TOPIC(m.topic.c_str()),
                            RD_KAFKA_V_VALUE(const_cast<char*>(m.value.data()), m.value.size()),
                            RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END);
      if (err == RD_KAFKA_RESP_ERR__QUEUE_FULL) {
        rd_kafka_poll(rk_, 50);
        continue;
      }
      if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        error_ = "cannot send on " + m.topic + ": " + rd_kafka_err2str(err);
        return false;
      }
      break;
    }
    // Serves pending delivery reports without waiting, so the callback keeps up while messages are
    // queued.
    rd_kafka_poll(rk_, 0);
  }
  if (rd_kafka_flush(rk_, static_cast<int>(timeout.count())) != RD_KAFKA_RESP_ERR_NO_ERROR) {
    error_ = "messages not acknowledged in time";
    return false;
  }
  // failed_ is never reset, so it counts failed deliveries over the producer's whole lifetime, not
  // only this call.
  if (failed_ > 0) {
    error_ = std::to_string(failed_) + " messages not delivered";
    return false;
  }
  return true;
}

// Auto commit and partition EOF events are turned off, and partitions are assigned rather than
// subscribed, so the group id causes no rebalance. The first failed watermark query stops the
// loop, and then nothing is assigned.
TopicReader::TopicReader(const std::string& brokers, const std::vector<std::string>& topics) {
  rk_ = make_client(RD_KAFKA_CONSUMER, brokers,
                    {{"group.id", "qv_topology_feed"},
                     {"enable.auto.commit", "false"},
                     {"enable.partition.eof", "false"}},
                    nullptr, nullptr, error_);
  if (rk_ == nullptr) return;
  // Routes the client's main queue into the consumer queue, so rd_kafka_consumer_poll serves
  // everything.
  rd_kafka_poll_set_consumer(rk_);
  rd_kafka_topic_partition_list_t* list =
      rd_kafka_topic_partition_list_new(static_cast<int>(topics.size()));
  for (const std::string& topic : topics) {
    int64_t low = 0, high = 0;
    rd_kafka_resp_err_t err =
        rd_kafka_query_watermark_offsets(rk_, topic.c_str(), 0, &low, &high, 10000);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      error_ = "cannot read the end of " + topic + ": " + rd_kafka_err2str(err);
      break;
    }
    // Starting at the high watermark skips every record already in the partition.
    rd_kafka_topic_partition_list_add(list, topic.c_str(), 0)->offset = high;
  }
  if (error_.empty()) {
    rd_kafka_resp_err_t err = rd_kafka_assign(rk_, list);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) error_ = rd_kafka_err2str(err);
  }
  rd_kafka_topic_partition_list_destroy(list);
}

TopicReader::~TopicReader() {
  if (rk_ == nullptr) return;
  rd_kafka_consumer_close(rk_);
  rd_kafka_destroy(rk_);
}

// Polls in 50 ms slices until the deadline, and the do-while makes at least one poll even with a
// zero timeout. Errored messages are dropped and polling goes on. A null payload becomes an empty
// value.
std::optional<BrokerRecord> TopicReader::next(std::chrono::milliseconds timeout) {
  if (rk_ == nullptr) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk_, 50);
    if (m == nullptr) continue;
    if (m->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      rd_kafka_message_destroy(m);
      continue;
    }
    BrokerRecord r{rd_kafka_topic_name(m->rkt),
                   m->payload != nullptr ? std::string(static_cast<const char*>(m->payload), m->len)
                                         : std::string()};
    rd_kafka_message_destroy(m);
    return r;
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The client joins the engine's consumer group only to read its committed offsets. Each round
// records the DelRoute high watermark, sends one probe, then checks up to ten times at 200 ms
// steps. The committed offset is the next one to read, so if high was 41, the probe lands at 41
// and a commit of 42 means it was consumed.
bool wait_for_engine(const std::string& brokers, std::chrono::milliseconds timeout) {
  std::string error;
  rd_kafka_t* group =
      make_client(RD_KAFKA_CONSUMER, brokers,
                  {{"group.id", kConsumerGroup.data()}, {"enable.auto.commit", "false"}}, nullptr,
                  nullptr, error);
  if (group == nullptr) return false;
  FeedProducer producer(brokers);
  const std::vector<FeedMessage> probe{{"DelRoute", R"(["del",0,"probe","probe",null])"}};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    int64_t low = 0, high = 0;
    rd_kafka_query_watermark_offsets(group, "DelRoute", 0, &low, &high, 5000);
    // A failed send ends the wait and the function returns false.
    if (!producer.publish(probe, std::chrono::seconds(10))) break;
    for (int i = 0; i < 10 && !seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
      rd_kafka_topic_partition_list_add(list, "DelRoute", 0);
      if (rd_kafka_committed(group, list, 5000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
        seen = list->elems[0].offset > high;
      }
      rd_kafka_topic_partition_list_destroy(list);
    }
  }
  rd_kafka_destroy(group);
  return seen;
}

}  // namespace qv::feed
