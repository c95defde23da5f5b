#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "kafka/topics.h"

namespace qv::e2e {

// The Kafka broker on the engine's port, emptied for each test, and a producer; the engine itself
// is started per test. The engine writes its local time; with TZ=UTC0 that is UTC, so the text can
// be read back.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    unsetenv("SPDLOG_LEVEL");
    ASSERT_TRUE(broker.ready());
  }

  // A reader of one topic that sees only records sent from now on.
  std::unique_ptr<TestConsumer> reader_from_now(const std::string& topic) {
    auto reader = std::make_unique<TestConsumer>(broker.address());
    reader->assign({topic}, reader->end_offset(topic).value_or(0));
    return reader;
  }

  // Waits until the engine's group has committed past `offset` on the topic.
  bool committed_past(const std::string& topic, std::int64_t offset,
                      Millis timeout = std::chrono::seconds(30)) {
    TestConsumer group(broker.address(), std::string(kConsumerGroup));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (group.committed(topic).value_or(-1) > offset) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  KafkaBroker broker;
  TestProducer producer{broker.address()};
};

}  // namespace qv::e2e
