// The Kafka broker of scripts/kafka.sh as the tests and the run command use it.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "kafka/topics.h"

namespace qv::e2e {
namespace {

using KafkaBrokerTest = EngineFixture;

TEST_F(KafkaBrokerTest, ServesEveryEngineTopicWithOnePartitionAndCreatesNoOther) {
  // Asking for a topic that does not exist must not create it.
  rd_kafka_t* rk = make_test_client(RD_KAFKA_PRODUCER, broker.address(), {});
  ASSERT_NE(rk, nullptr);
  rd_kafka_topic_t* unknown = rd_kafka_topic_new(rk, "NoSuchTopic", nullptr);
  const rd_kafka_metadata_t* md = nullptr;
  ASSERT_EQ(rd_kafka_metadata(rk, 0, unknown, &md, 10000), RD_KAFKA_RESP_ERR_NO_ERROR);
  ASSERT_EQ(md->topic_cnt, 1);
  EXPECT_EQ(md->topics[0].err, RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
  rd_kafka_metadata_destroy(md);
  rd_kafka_topic_destroy(unknown);
  rd_kafka_destroy(rk);

  std::optional<ClusterInfo> info = describe_cluster(broker.address());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->brokers, std::vector<std::string>{"127.0.0.1:42069"});
  std::map<std::string, int> expected;
  for (std::string_view topic : kConsumedTopics) expected[std::string(topic)] = 1;
  for (std::string_view topic : kProducedTopics) expected[std::string(topic)] = 1;
  std::erase_if(info->partitions, [](const auto& topic) { return topic.first.starts_with("__"); });
  EXPECT_EQ(info->partitions, expected) << "besides the broker's own topics";
}

TEST_F(KafkaBrokerTest, ASecondStartFailsLoudlyWhileThePortIsTaken) {
  ChildProcess second("/bin/bash", {binary_path("kafka.sh"), "start"});
  EXPECT_EQ(second.wait_exit(60s), 1);
  EXPECT_NE(second.stderr_text().find("kafka.sh: 127.0.0.1:42069 is already in use"),
            std::string::npos)
      << second.stderr_text();
  // The running broker is untouched.
  EXPECT_TRUE(producer.send("AddRoute", "still here"));
}

// Each test starts on empty topics and without groups. An engine killed in an earlier test would
// stay a member of its group until its session times out (10 s), and keep the next engine waiting
// that long for its partitions; the reset removes it.
TEST_F(KafkaBrokerTest, AResetEmptiesTheTopicsAndFreesTheGroupOfAKilledEngine) {
  {
    auto engine = start_engine(broker);
    std::optional<std::int64_t> sent = producer.send("AddRoute", "[1]");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(committed_past("AddRoute", *sent));
    ::kill(engine->pid(), SIGKILL);
  }
  const auto killed = std::chrono::steady_clock::now();
  KafkaBroker again;
  ASSERT_TRUE(again.ready());
  TestConsumer reader(again.address());
  for (std::string_view topic : kConsumedTopics) {
    EXPECT_EQ(reader.end_offset(std::string(topic)), 0) << topic;
  }
  for (std::string_view topic : kProducedTopics) {
    EXPECT_EQ(reader.end_offset(std::string(topic)), 0) << topic;
  }
  TestConsumer group(again.address(), std::string(kConsumerGroup));
  EXPECT_FALSE(group.committed("AddRoute"));

  auto engine = start_engine(again);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 8s)
      << "the next engine waited for the group";
}

}  // namespace
}  // namespace qv::e2e
