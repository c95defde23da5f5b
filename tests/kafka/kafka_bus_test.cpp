#include "kafka/kafka_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/kafka_clients.h"
#include "kafka/mock_cluster.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int16_t kProduceApi = 0;  // Kafka protocol ApiKey of Produce

// Polls until `count` records arrived or the timeout passed; returns the sets of every poll.
std::vector<MessageSet> poll_records(Bus& bus, std::size_t count, std::chrono::seconds timeout) {
  std::vector<MessageSet> sets;
  std::size_t seen = 0;
  for (auto deadline = Clock::now() + timeout; seen < count && Clock::now() < deadline;) {
    for (MessageSet& set : bus.poll()) {
      seen += set.size();
      sets.push_back(std::move(set));
    }
  }
  return sets;
}

// The consumer starts at the latest offset once it has its partitions, so records sent before
// that are never seen. Sends probes until one comes through, then marks and commits them.
void wait_until_assigned(Bus& bus, e2e::TestProducer& producer) {
  for (auto deadline = Clock::now() + 40s; Clock::now() < deadline;) {
    producer.send("DelRoute", "probe");
    std::vector<MessageSet> sets = poll_records(bus, 1, 1s);
    if (sets.empty()) continue;
    for (const MessageSet& set : sets) bus.mark_consumed(set);
    bus.commit();
    return;
  }
  FAIL() << "the bus never got its partitions";
}

// Values per topic in the order the sets and their records came.
std::map<std::string, std::vector<std::string>> values_by_topic(
    const std::vector<MessageSet>& sets) {
  std::map<std::string, std::vector<std::string>> out;
  for (const MessageSet& set : sets) {
    for (const ConsumedMessage& m : set) out[m.topic].push_back(m.value);
  }
  return out;
}

TEST(KafkaBus, PublishedRecordsAreAcknowledgedAtFlushAndKeepTheirOrder) {
  MockCluster cluster;
  auto bus = make_kafka_bus(cluster.brokers());
  std::vector<std::string> sent;
  for (int i = 0; i < 300; ++i) {
    sent.push_back("[\"policy " + std::to_string(i) + "\",\"normal\",{}]");
    bus->publish("UpdatePolicy", sent.back());
  }
  bus->publish("PolicyEngineLog", "[\"engine\",\"info\",\"x\"]");
  bus->flush({});

  e2e::TestConsumer reader(cluster.brokers());
  // Flush returned, so the broker already holds every record.
  EXPECT_EQ(reader.end_offset("UpdatePolicy"), 300);
  EXPECT_EQ(reader.end_offset("PolicyEngineLog"), 1);

  reader.assign({"UpdatePolicy"});
  std::vector<e2e::Record> got = reader.read(sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].value, sent[i]);
    EXPECT_FALSE(got[i].has_key);
  }
}

TEST(KafkaBus, PollWaitsAboutAHundredMillisecondsWhenNothingArrives) {
  MockCluster cluster;
  auto bus = make_kafka_bus(cluster.brokers());
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    EXPECT_TRUE(bus->poll().empty());
    auto took = Clock::now() - start;
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 2s);
  }
}

TEST(KafkaBus, MarkedRecordsAreCommittedForTheGroupAndANewBusResumesAfterThem) {
  MockCluster cluster;
  e2e::TestProducer producer(cluster.brokers());
  auto bus = make_kafka_bus(cluster.brokers());
  wait_until_assigned(*bus, producer);

  std::map<std::string, std::int64_t> last;
  for (auto [topic, value] : {std::pair{"AddRoute", "a1"},
                              {"AddPolicy", "p1"},
                              {"AddRoute", "a2"},
                              {"AddPolicy", "p2"},
                              {"AddRoute", "a3"}}) {
    last[topic] = producer.send(topic, value).value_or(-1);
  }
  std::vector<MessageSet> sets = poll_records(*bus, 5, 20s);
  for (const MessageSet& set : sets) {
    ASSERT_FALSE(set.empty());
    for (std::size_t i = 1; i < set.size(); ++i) {
      EXPECT_EQ(set[i].topic, set[0].topic);
      EXPECT_EQ(set[i].partition, set[0].partition);
      EXPECT_LT(set[i - 1].offset, set[i].offset);
    }
  }
  auto values = values_by_topic(sets);
  EXPECT_EQ(values["AddRoute"], (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(values["AddPolicy"], (std::vector<std::string>{"p1", "p2"}));

  e2e::TestConsumer group(cluster.brokers(), std::string(kConsumerGroup));
  bus->commit();  // nothing marked yet: polling alone stores no offset
  EXPECT_LT(group.committed("AddRoute").value_or(0), last["AddRoute"] + 1);

  for (const MessageSet& set : sets) bus->mark_consumed(set);
  bus->commit();
  EXPECT_EQ(group.committed("AddRoute"), last["AddRoute"] + 1);
  EXPECT_EQ(group.committed("AddPolicy"), last["AddPolicy"] + 1);
  bus->commit();  // nothing new to commit is no failure

  // Records sent while no engine runs are read by the next one, and only those.
  bus.reset();
  producer.send("AddRoute", "a4");
  producer.send("AddRoute", "a5");
  bus = make_kafka_bus(cluster.brokers());
  values = values_by_topic(poll_records(*bus, 2, 40s));
  EXPECT_EQ(values["AddRoute"], (std::vector<std::string>{"a4", "a5"}));
  EXPECT_EQ(values.count("AddPolicy"), 0u);
}

// A slow broker keeps a flush waiting for seconds; the caller's hook is called all along, and what
// it publishes meanwhile is delivered before flush returns.
TEST(KafkaBus, FlushCallsItsHookWhileItWaitsForASlowBroker) {
  MockCluster cluster;
  auto bus = make_kafka_bus(cluster.brokers());
  rd_kafka_mock_broker_set_rtt(cluster.get(), 1, 600);
  bus->publish("UpdatePolicy", "[\"slow\"]");
  std::vector<Clock::time_point> calls;
  const Clock::time_point start = Clock::now();
  bus->flush([&] {
    if (calls.empty()) bus->publish("PolicyEngineSignal", "[\"keepalive\",1]");
    calls.push_back(Clock::now());
  });
  const Clock::time_point end = Clock::now();
  rd_kafka_mock_broker_set_rtt(cluster.get(), 1, 0);

  ASSERT_GE(end - start, 500ms) << "the broker did not slow the delivery";
  ASSERT_GE(calls.size(), 4u);
  Clock::duration longest = calls.front() - start;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    longest = std::max(longest, calls[i] - calls[i - 1]);
  }
  // Slices of 100 ms; a wide margin for a loaded machine.
  EXPECT_LT(longest, 500ms);
  e2e::TestConsumer reader(cluster.brokers());
  EXPECT_EQ(reader.end_offset("UpdatePolicy"), 1);
  EXPECT_EQ(reader.end_offset("PolicyEngineSignal"), 1);
}

// A record too large for the producer's own limit, or refused by the broker for its size, is
// dropped and handed out once; the bus goes on.
TEST(KafkaBus, RecordsRefusedForTheirSizeAreDroppedAndReported) {
  MockCluster cluster;
  auto bus = make_kafka_bus(cluster.brokers());
  bus->publish("UpdateBandwidth", std::string(2'000'000, 'x'));
  EXPECT_EQ(bus->take_refused(), (std::vector<RefusedRecord>{{"UpdateBandwidth", 2'000'000}}));
  EXPECT_TRUE(bus->take_refused().empty());

  rd_kafka_mock_push_request_errors(cluster.get(), kProduceApi, 1,
                                    RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE);
  bus->publish("UpdatePolicy", "[\"refused\"]");
  bus->flush({});
  EXPECT_EQ(bus->take_refused(), (std::vector<RefusedRecord>{{"UpdatePolicy", 11}}));

  bus->publish("UpdatePolicy", "[\"kept\"]");
  bus->flush({});
  EXPECT_TRUE(bus->take_refused().empty());
  e2e::TestConsumer reader(cluster.brokers());
  reader.assign({"UpdatePolicy", "UpdateBandwidth"});
  std::vector<e2e::Record> got = reader.read(2, 3s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, "[\"kept\"]");
}

class KafkaBusDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KafkaBusDeathTest, StopsAtStartWhenTheBrokerCannotBeReached) {
  EXPECT_EXIT(make_kafka_bus("127.0.0.1:1"), testing::ExitedWithCode(1),
              "Failed to reach Kafka broker 127.0.0.1:1: ");
}

TEST_F(KafkaBusDeathTest, StopsWhenTheBrokerRefusesADelivery) {
  EXPECT_EXIT(
      {
        MockCluster cluster;
        auto bus = make_kafka_bus(cluster.brokers());
        rd_kafka_mock_push_request_errors(cluster.get(), kProduceApi, 1,
                                          RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED);
        bus->publish("UpdatePolicy", "[]");
        bus->flush({});
      },
      testing::ExitedWithCode(1),
      "Failed to deliver message on topic UpdatePolicy: Broker: Topic authorization failed");
}

TEST_F(KafkaBusDeathTest, StopsWhenTheGroupHasNoCoordinatorForThirtySeconds) {
  EXPECT_EXIT(
      {
        MockCluster cluster;
        auto bus = make_kafka_bus(cluster.brokers());
        {
          e2e::TestProducer producer(cluster.brokers());
          wait_until_assigned(*bus, producer);
        }
        rd_kafka_mock_broker_set_down(cluster.get(), 1);
        for (auto deadline = Clock::now() + 60s; Clock::now() < deadline;) bus->poll();
      },
      testing::ExitedWithCode(1), "Kafka poll failed: no group coordinator for 30 s");
}
}  // namespace
}  // namespace qv
