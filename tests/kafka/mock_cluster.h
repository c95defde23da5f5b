/*
 * Test fixture that owns a librdkafka mock cluster of one broker. Every consumed and produced
 * topic of the engine is created with one partition and one replica. The mock cluster is hosted by
 * a producer handle, so the handle is made first and destroyed last. Tests connect through
 * brokers() and steer the broker, e.g. its delay or errors, through get().
 */
#pragma once

// An in-process one-broker Kafka cluster with the engine's topics, on a free port.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <string>
#include <string_view>

#include "kafka/topics.h"

namespace qv {

class MockCluster {
 public:
  MockCluster() {
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    // Log level 3 keeps the hosting handle to error messages only.
    rd_kafka_conf_set(conf, "log_level", "3", errstr, sizeof errstr);
    rk_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    // When the handle cannot be made, a test failure is recorded and cluster_ stays null, so the
    // destructor skips it.
    if (rk_ == nullptr) {
      ADD_FAILURE() << errstr;
      return;
    }
    cluster_ = rd_kafka_mock_cluster_new(rk_, 1);
    for (std::string_view topic : kConsumedTopics) create(topic);
    for (std::string_view topic : kProducedTopics) create(topic);
  }
  // Destroys the cluster before the handle that hosts it; either pointer may be null.
  ~MockCluster() {
    if (cluster_ != nullptr) rd_kafka_mock_cluster_destroy(cluster_);
    if (rk_ != nullptr) rd_kafka_destroy(rk_);
  }
  MockCluster(const MockCluster&) = delete;
  MockCluster& operator=(const MockCluster&) = delete;

  std::string brokers() const { return rd_kafka_mock_cluster_bootstraps(cluster_); }
  rd_kafka_mock_cluster_t* get() const { return cluster_; }

 private:
  void create(std::string_view topic) {
    EXPECT_EQ(rd_kafka_mock_topic_create(cluster_, std::string(topic).c_str(), 1, 1),
              RD_KAFKA_RESP_ERR_NO_ERROR);
  }
  rd_kafka_t* rk_ = nullptr;
  rd_kafka_mock_cluster_t* cluster_ = nullptr;
};

}  // namespace qv
