/*
 * Tests the standalone local broker that LocalBroker starts. The checks cover five behaviours: it
 * serves each engine topic with one partition, it carries records and keeps a group's committed
 * offset across consumer reconnects, it advertises the address it listens on even after a kill and
 * restart on the same port, it exits 0 on SIGTERM, and it exits 1 when its port is taken. Each
 * test starts its own broker and asserts ready() before any client talks to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "kafka/topics.h"

namespace qv::e2e {
namespace {

// Reduces records to their values so a whole sequence compares in one assertion.
std::vector<std::string> values(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.value);
  return out;
}

TEST(LocalBroker, ServesEveryEngineTopicWithOnePartition) {
  LocalBroker broker;
  ASSERT_TRUE(broker.ready());
  std::optional<ClusterInfo> info = describe_cluster(broker.address());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->brokers.size(), 1u);
  std::map<std::string, int> expected;
  // Each consumed and produced topic maps to a count of one; the map must match exactly, so an
  // extra or missing topic fails as well.
  for (std::string_view topic : kConsumedTopics) expected[std::string(topic)] = 1;
  for (std::string_view topic : kProducedTopics) expected[std::string(topic)] = 1;
  EXPECT_EQ(info->partitions, expected);
}

TEST(LocalBroker, CarriesRecordsAndKeepsTheCommittedOffsetOfAGroupAcrossReconnects) {
  LocalBroker broker;
  ASSERT_TRUE(broker.ready());
  TestProducer producer(broker.address());
  std::vector<std::int64_t> offsets;
  for (const char* value : {"m1", "m2", "m3"}) {
    offsets.push_back(producer.send("AddRoute", value).value_or(-1));
  }
  // A fresh partition numbers records from 0, and value_or(-1) makes a failed send show up as -1
  // in the comparison.
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 1, 2}));

  // A short session lets the broker hand the partitions to the next member sooner.
  const Settings settings = {{"auto.offset.reset", "earliest"}, {"session.timeout.ms", "6000"}};
  {
    TestConsumer first(broker.address(), "e2e_group", settings);
    first.subscribe({"AddRoute"});
    std::vector<Record> got = first.read(3, 30s);
    ASSERT_EQ(values(got), (std::vector<std::string>{"m1", "m2", "m3"}));
    // Committing m2 at offset 1 stores offset 2, the next record to read, as the check below
    // expects.
    first.commit(got[1]);  // m3 is read but not committed
    EXPECT_EQ(first.committed("AddRoute"), 2);
  }
  // m4 arrives after the first member has gone out of scope.
  producer.send("AddRoute", "m4");

  TestConsumer second(broker.address(), "e2e_group", settings);
  // The committed offset is read from the broker before subscribing, so it can only come from the
  // first member's commit.
  EXPECT_EQ(second.committed("AddRoute"), 2);
  second.subscribe({"AddRoute"});
  // The new member resumes at offset 2: it gets m3, which was read but not committed, then m4.
  EXPECT_EQ(values(second.read(2, 40s)), (std::vector<std::string>{"m3", "m4"}));

  // A reader outside the group sees the whole topic.
  TestConsumer reader(broker.address());
  reader.assign({"AddRoute"});
  EXPECT_EQ(values(reader.read(4)), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
}

// Clients dial the advertised address for the group coordinator; were it not the address they
// bootstrap from, a restarted broker would leave them dialling a dead port.
TEST(LocalBroker, AdvertisesTheAddressItListensOnAlsoAfterARestart) {
  auto first = std::make_unique<LocalBroker>();
  ASSERT_TRUE(first->ready());
  const int port = first->port();
  std::optional<ClusterInfo> info = describe_cluster(first->address());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->brokers, std::vector<std::string>{first->address()});

  ::kill(first->process().pid(), SIGKILL);
  // Waiting for exit frees the port before the second broker binds to it.
  first->process().wait_exit(10s);
  first.reset();
  LocalBroker second(port);
  ASSERT_TRUE(second.ready());
  info = describe_cluster(second.address());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->brokers, std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
}

TEST(LocalBroker, StopsCleanlyOnSigterm) {
  LocalBroker broker;
  ASSERT_TRUE(broker.ready());
  EXPECT_EQ(broker.process().stop(10s), 0);
  // The shutdown line is already in the output by the time stop returns, so a short wait suffices.
  EXPECT_TRUE(broker.process().wait_for_line("local broker stopped", 1s));
}

TEST(LocalBroker, RefusesAPortInUse) {
  LocalBroker first;
  ASSERT_TRUE(first.ready());
  // Started directly rather than through LocalBroker so that its failing exit code and stderr can
  // be checked.
  ChildProcess second(binary_path("local_broker"), {"--port", std::to_string(first.port())});
  EXPECT_EQ(second.wait_exit(30s), 1);
  EXPECT_NE(second.stderr_text().find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos)
      << second.stderr_text();
}

}  // namespace
}  // namespace qv::e2e
