/*
 * Checks reading and writing of ConfiguredEgressPeer: a full record, remote_ip alone, a short
 * unreserved-bandwidth list, and inputs that must fail alone and inside a list. Only remote_ip is
 * required, and the array form has eight positions in the object's field order.
 */
#include "topology/egress_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.h"

namespace {

using qv::ConfiguredEgressPeer;
using qv::json::to_json;
using qv::test::read_text;
using qv::test::round_trip;

TEST(ConfiguredEgressPeer, RoundTrip) {
  // The cases use INT64_MAX bandwidth, negative unreserved values, a zero bandwidth_group and
  // quoted integer policy keys, which read into integer keys such as 3.
  ConfiguredEgressPeer peer = round_trip<ConfiguredEgressPeer>(R"({
    "remote_ip": "203.0.113.2", "node_ipv4_address": "192.0.2.1",
    "node_ipv6_address": "2001:db8::1", "affinity_names": ["gold", "transit"],
    "bandwidth": 9223372036854775807,
    "unreserved_bandwidth": [1000, 1000, 1000, 1000, 1000, 1000, -250, -250],
    "bandwidth_group": 0, "provisioned_policies": {"3": ["p1"], "6": ["p2", "p3"]}})");
  EXPECT_EQ(peer.bandwidth, INT64_MAX);
  EXPECT_EQ(peer.bandwidth_group, 0);
  EXPECT_EQ(peer.unreserved_bandwidth->back(), -250);
  EXPECT_EQ(peer.provisioned_policies->at(3), std::vector<std::string>{"p1"});
  std::string text = to_json(peer);
  EXPECT_NE(text.find(R"("bandwidth":9223372036854775807,)"), std::string::npos);
  EXPECT_NE(text.find(R"(,-250,-250],"bandwidth_group":0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("3":["p1"])"), std::string::npos);
}

TEST(ConfiguredEgressPeer, RemoteIpAlone) {
  auto peer = read_text<ConfiguredEgressPeer>(R"({"remote_ip":"203.0.113.2"})");
  ASSERT_TRUE(peer.ok());
  // Every absent optional is written as null in fixed order, and the eight-element array with
  // nulls reads to an equal record.
  EXPECT_EQ(to_json(*peer),
            R"({"remote_ip":"203.0.113.2","node_ipv4_address":null,"node_ipv6_address":null,)"
            R"("affinity_names":null,"bandwidth":null,"unreserved_bandwidth":null,)"
            R"("bandwidth_group":null,"provisioned_policies":null})");
  auto array =
      read_text<ConfiguredEgressPeer>(R"(["203.0.113.2",null,null,null,null,null,null,null])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, *peer);
}

// A three-element unreserved list keeps three elements and is not padded.
TEST(ConfiguredEgressPeer, ShortUnreservedListStaysShort) {
  ConfiguredEgressPeer peer =
      round_trip<ConfiguredEgressPeer>(R"({"remote_ip":"a","unreserved_bandwidth":[5,-4,3]})");
  EXPECT_EQ(*peer.unreserved_bandwidth, (std::vector<qv::i64>{5, -4, 3}));
}

TEST(ConfiguredEgressPeer, ReadFailuresRejectTheList) {
  // Failures: remote_ip missing or null, bandwidth given as a string, a non-string affinity name,
  // a bandwidth_group past 2147483647, a non-numeric policy key, and an array of seven elements.
  const char* const bad[] = {
      R"({"node_ipv4_address":"192.0.2.1"})",
      R"({"remote_ip":null})",
      R"({"remote_ip":"a","bandwidth":"100"})",
      R"({"remote_ip":"a","affinity_names":["gold",7]})",
      R"({"remote_ip":"a","bandwidth_group":2147483648})",
      R"({"remote_ip":"a","provisioned_policies":{"high":["p"]}})",
      R"(["203.0.113.2",null,null,null,null,null,null])",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(read_text<ConfiguredEgressPeer>(text).ok()) << text;
    // The bad record placed after a good one must reject the whole list.
    EXPECT_FALSE(read_text<std::vector<ConfiguredEgressPeer>>(
                     std::string(R"([{"remote_ip":"b"},)") + text + "]")
                     .ok())
        << text;
  }
}

}  // namespace
