#pragma once

// Plain Kafka clients for tests: a producer that waits for each acknowledgement and a consumer
// that reads assigned partitions or joins a group. Every wait is bounded; a failure is reported
// through gtest and the call returns what it has.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

struct Record {
  std::string topic;
  std::int32_t partition = 0;
  std::int64_t offset = 0;
  std::string value;
  bool has_key = false;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

inline rd_kafka_t* make_test_client(rd_kafka_type_t type, const std::string& brokers,
                                    const Settings& settings,
                                    void (*on_delivery)(rd_kafka_t*, const rd_kafka_message_t*,
                                                        void*) = nullptr) {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  Settings all = {{"bootstrap.servers", brokers}, {"log_level", "3"}};
  all.insert(all.end(), settings.begin(), settings.end());
  for (const auto& [name, value] : all) {
    if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), errstr, sizeof errstr) !=
        RD_KAFKA_CONF_OK) {
      ADD_FAILURE() << "test client setting " << name << ": " << errstr;
    }
  }
  if (on_delivery != nullptr) rd_kafka_conf_set_dr_msg_cb(conf, on_delivery);
  rd_kafka_t* rk = rd_kafka_new(type, conf, errstr, sizeof errstr);
  if (rk == nullptr) {
    rd_kafka_conf_destroy(conf);
    ADD_FAILURE() << "test client: " << errstr;
  }
  return rk;
}

// Sends records one at a time and waits for each acknowledgement.
class TestProducer {
 public:
  explicit TestProducer(const std::string& brokers)
      // Tests send records beyond the engine's own size limit on purpose.
      : rk_(make_test_client(RD_KAFKA_PRODUCER, brokers,
                             {{"linger.ms", "0"}, {"message.max.bytes", "10000000"}},
                             on_delivery)) {}
  ~TestProducer() {
    if (rk_ != nullptr) {
      rd_kafka_flush(rk_, 5000);
      rd_kafka_destroy(rk_);
    }
  }
  TestProducer(const TestProducer&) = delete;
  TestProducer& operator=(const TestProducer&) = delete;

  // Returns the offset the broker gave the record, or nothing when it was not acknowledged in
  // time (a test failure is recorded).
  std::optional<std::int64_t> send(const std::string& topic, std::string_view value,
                                   Millis timeout = 10s) {
    Delivery delivery;
    rd_kafka_resp_err_t err = rd_kafka_producev(
        rk_, RD_KAFKA_V_TOPIC(topic.c_str()),
        RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_OPAQUE(&delivery), RD_KAFKA_V_END);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      ADD_FAILURE() << "produce on " << topic << ": " << rd_kafka_err2str(err);
      return std::nullopt;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!delivery.done && std::chrono::steady_clock::now() < deadline) rd_kafka_poll(rk_, 50);
    if (!delivery.done || delivery.err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      ADD_FAILURE() << "delivery on " << topic << ": "
                    << (delivery.done ? rd_kafka_err2str(delivery.err) : "timed out");
      if (!delivery.done) rd_kafka_purge(rk_, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
      rd_kafka_flush(rk_, 1000);  // the purged record's report must not outlive `delivery`
      return std::nullopt;
    }
    return delivery.offset;
  }

 private:
  struct Delivery {
    bool done = false;
    rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
    std::int64_t offset = -1;
  };
  static void on_delivery(rd_kafka_t*, const rd_kafka_message_t* m, void*) {
    auto* d = static_cast<Delivery*>(m->_private);
    d->done = true;
    d->err = m->err;
    d->offset = m->offset;
  }
  rd_kafka_t* rk_;
};

// Reads records. Without a group it reads the partitions given to assign(); with one it can
// subscribe, commit and ask for the group's committed offsets.
class TestConsumer {
 public:
  explicit TestConsumer(const std::string& brokers, std::optional<std::string> group = {},
                        Settings settings = {}) {
    // Assigning partitions needs a group id even when the group is never joined.
    settings.emplace_back("group.id", group.value_or("qv_test_reader"));
    settings.emplace_back("enable.auto.commit", "false");
    settings.emplace_back("enable.partition.eof", "false");
    rk_ = make_test_client(RD_KAFKA_CONSUMER, brokers, settings);
    if (rk_ != nullptr) rd_kafka_poll_set_consumer(rk_);
  }
  ~TestConsumer() { close(); }
  TestConsumer(const TestConsumer&) = delete;
  TestConsumer& operator=(const TestConsumer&) = delete;

  // Reads partition 0 of each topic from the start.
  void assign(std::initializer_list<std::string_view> topics,
              std::int64_t offset = RD_KAFKA_OFFSET_BEGINNING) {
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
    for (std::string_view topic : topics) {
      rd_kafka_topic_partition_list_add(list, std::string(topic).c_str(), 0)->offset = offset;
    }
    rd_kafka_resp_err_t err = rd_kafka_assign(rk_, list);
    rd_kafka_topic_partition_list_destroy(list);
    EXPECT_EQ(err, RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_err2str(err);
  }

  void subscribe(std::initializer_list<std::string_view> topics) {
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
    for (std::string_view topic : topics) {
      rd_kafka_topic_partition_list_add(list, std::string(topic).c_str(), RD_KAFKA_PARTITION_UA);
    }
    rd_kafka_resp_err_t err = rd_kafka_subscribe(rk_, list);
    rd_kafka_topic_partition_list_destroy(list);
    EXPECT_EQ(err, RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_err2str(err);
  }

  // The next record, or nothing after the timeout. Client error events are skipped.
  std::optional<Record> next(Millis timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      rd_kafka_message_t* m = rd_kafka_consumer_poll(rk_, 50);
      if (m == nullptr) continue;
      if (m->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        rd_kafka_message_destroy(m);
        continue;
      }
      Record r{rd_kafka_topic_name(m->rkt), m->partition, m->offset,
               m->payload != nullptr ? std::string(static_cast<const char*>(m->payload), m->len)
                                     : std::string(),
               m->key != nullptr};
      rd_kafka_message_destroy(m);
      return r;
    }
    return std::nullopt;
  }

  // Up to `count` records, fewer when the timeout passes first.
  std::vector<Record> read(std::size_t count, Millis timeout = 10s) {
    std::vector<Record> out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      if (auto r = next(left)) out.push_back(std::move(*r));
    }
    return out;
  }

  // Commits the offset after the record for the group, synchronously.
  void commit(const Record& r) {
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(list, r.topic.c_str(), r.partition)->offset = r.offset + 1;
    rd_kafka_resp_err_t err = rd_kafka_commit(rk_, list, 0);
    rd_kafka_topic_partition_list_destroy(list);
    EXPECT_EQ(err, RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_err2str(err);
  }

  // The group's committed offset of the partition; nothing when it has none or the broker did
  // not answer in time.
  std::optional<std::int64_t> committed(const std::string& topic, std::int32_t partition = 0,
                                        Millis timeout = 10s) {
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(list, topic.c_str(), partition);
    rd_kafka_resp_err_t err = rd_kafka_committed(rk_, list, static_cast<int>(timeout.count()));
    std::int64_t offset = list->elems[0].offset;
    rd_kafka_topic_partition_list_destroy(list);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR || offset < 0) return std::nullopt;
    return offset;
  }

  // The offset the next record of the partition will get, or nothing on timeout.
  std::optional<std::int64_t> end_offset(const std::string& topic, std::int32_t partition = 0,
                                         Millis timeout = 10s) {
    std::int64_t low = 0, high = 0;
    rd_kafka_resp_err_t err = rd_kafka_query_watermark_offsets(
        rk_, topic.c_str(), partition, &low, &high, static_cast<int>(timeout.count()));
    EXPECT_EQ(err, RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_err2str(err);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return std::nullopt;
    return high;
  }

  // Leaves the group (if any) and releases the client.
  void close() {
    if (rk_ == nullptr) return;
    rd_kafka_consumer_close(rk_);
    rd_kafka_destroy(rk_);
    rk_ = nullptr;
  }

 private:
  rd_kafka_t* rk_ = nullptr;
};

// Sets one entry of a topic's configuration on the broker (any other entry set on the topic goes
// back to the broker's default). Returns whether the broker took it.
inline bool set_topic_config(const std::string& brokers, const std::string& topic,
                             const std::string& name, const std::string& value,
                             Millis timeout = 10s) {
  rd_kafka_t* rk = make_test_client(RD_KAFKA_PRODUCER, brokers, {});
  if (rk == nullptr) return false;
  char errstr[512];
  rd_kafka_ConfigResource_t* resource =
      rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, topic.c_str());
  rd_kafka_ConfigResource_set_config(resource, name.c_str(), value.c_str());
  rd_kafka_AdminOptions_t* options = rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_ALTERCONFIGS);
  rd_kafka_AdminOptions_set_request_timeout(options, static_cast<int>(timeout.count()), errstr,
                                            sizeof errstr);
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  rd_kafka_AlterConfigs(rk, &resource, 1, options, queue);
  rd_kafka_event_t* event = rd_kafka_queue_poll(queue, static_cast<int>(timeout.count()) + 1000);
  bool ok = false;
  if (event == nullptr) {
    ADD_FAILURE() << "setting " << name << " of " << topic << ": no answer";
  } else if (rd_kafka_event_error(event) != RD_KAFKA_RESP_ERR_NO_ERROR) {
    ADD_FAILURE() << "setting " << name << " of " << topic << ": "
                  << rd_kafka_event_error_string(event);
  } else {
    std::size_t count = 0;
    const rd_kafka_ConfigResource_t** results =
        rd_kafka_AlterConfigs_result_resources(rd_kafka_event_AlterConfigs_result(event), &count);
    ok = count == 1 && rd_kafka_ConfigResource_error(results[0]) == RD_KAFKA_RESP_ERR_NO_ERROR;
    if (!ok) {
      ADD_FAILURE() << "setting " << name << " of " << topic << ": "
                    << (count == 1 ? rd_kafka_ConfigResource_error_string(results[0]) : "");
    }
  }
  if (event != nullptr) rd_kafka_event_destroy(event);
  rd_kafka_queue_destroy(queue);
  rd_kafka_AdminOptions_destroy(options);
  rd_kafka_ConfigResource_destroy(resource);
  rd_kafka_destroy(rk);
  return ok;
}

// What the broker's metadata tells: partitions per topic and the advertised broker addresses.
struct ClusterInfo {
  std::map<std::string, int> partitions;
  std::vector<std::string> brokers;
};

inline std::optional<ClusterInfo> describe_cluster(const std::string& brokers,
                                                   Millis timeout = 10s) {
  rd_kafka_t* rk = make_test_client(RD_KAFKA_PRODUCER, brokers, {});
  if (rk == nullptr) return std::nullopt;
  const rd_kafka_metadata_t* md = nullptr;
  rd_kafka_resp_err_t err =
      rd_kafka_metadata(rk, 1, nullptr, &md, static_cast<int>(timeout.count()));
  std::optional<ClusterInfo> info;
  if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
    info.emplace();
    for (int i = 0; i < md->topic_cnt; ++i) {
      info->partitions[md->topics[i].topic] = md->topics[i].partition_cnt;
    }
    for (int i = 0; i < md->broker_cnt; ++i) {
      info->brokers.push_back(std::string(md->brokers[i].host) + ":" +
                              std::to_string(md->brokers[i].port));
    }
    rd_kafka_metadata_destroy(md);
  } else {
    ADD_FAILURE() << "metadata from " << brokers << ": " << rd_kafka_err2str(err);
  }
  rd_kafka_destroy(rk);
  return info;
}

}  // namespace qv::e2e
