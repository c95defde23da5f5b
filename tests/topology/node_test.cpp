/*
 * Tests how Node is decoded from JSON text. A full IS-IS record must survive the round_trip
 * helper. bgp_ls_attributes may be absent, null or an empty object, and the three cases decode
 * differently. Nested flag records must carry every one of their keys, and pseudonode is required.
 * A bare array is read as one node with its fields in position.
 */
#include "topology/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.h"

namespace {

using qv::Node;
using qv::test::read_text;
using qv::test::round_trip;

// A full record with every attribute filled in, used as the round-trip sample and, wrapped in
// brackets, as a bad array payload.
const char* const kIsisNode = R"({
  "pseudonode": false,
  "route_key": "[V][L2][I0x0][N[c65000][b0.0.0.0][s0000.0000.0001]]",
  "identifier": 0, "protocol_id": 2, "autonomous_system": 65000,
  "igp_router_id": "0000.0000.0001",
  "bgp_ls_attributes": {
    "msd_type": 1, "msd": 10,
    "node_flags": {"overload": false, "attached": false, "external": false, "abr": false,
                   "router": false, "v6": false},
    "node_name": "pe1.lab", "isis_area_id": "49.0001", "ipv4_local_router_id": "192.0.2.1",
    "srgb_base": 16000, "srgb_range": 8000,
    "sr_capability_flags": {"mpls_ipv4": true, "mpls_ipv6": true, "srv6": false},
    "sr_algorithm": [0, 1], "srlb_base": 15000, "srlb_range": 1000
  }
})";

// An object left open on purpose: tests append either "}" or ",\"bgp_ls_attributes\":...}" to
// finish it.
const std::string kNodeHead =
    R"({"pseudonode":false,"route_key":"r","identifier":0,"protocol_id":3,)"
    R"("autonomous_system":65000,"igp_router_id":"192.0.2.9")";

TEST(Node, RoundTrip) {
  Node node = round_trip<Node>(kIsisNode);
  ASSERT_TRUE(node.bgp_ls_attributes);
  EXPECT_EQ(node.bgp_ls_attributes->srgb_base, 16000);
  EXPECT_EQ(node.bgp_ls_attributes->isis_area_id, "49.0001");
  EXPECT_EQ(node.bgp_ls_attributes->node_flags->overload, false);
}

// Absent and null both leave the optional empty, while {} engages it with every attribute at its
// default, so the three are not interchangeable.
TEST(Node, AttributesAbsentNullOrEmpty) {
  auto absent = read_text<Node>(kNodeHead + "}");
  auto null = read_text<Node>(kNodeHead + R"(,"bgp_ls_attributes":null})");
  auto empty = read_text<Node>(kNodeHead + R"(,"bgp_ls_attributes":{}})");
  ASSERT_TRUE(absent.ok() && null.ok() && empty.ok());
  EXPECT_FALSE(absent->bgp_ls_attributes);
  EXPECT_FALSE(null->bgp_ls_attributes);
  ASSERT_TRUE(empty->bgp_ls_attributes);
  EXPECT_EQ(*empty->bgp_ls_attributes, qv::NodeBgpLsAttributes{});
}

// Each round renames one flag key to "x", so the record has an unknown key and is missing a known
// one, and each such record must be refused.
TEST(Node, NestedFlagRecordsNeedAllTheirKeys) {
  const std::string full_flags =
      R"("overload":true,"attached":false,"external":false,"abr":true,"router":false,"v6":false)";
  ASSERT_TRUE(
      read_text<Node>(kNodeHead + R"(,"bgp_ls_attributes":{"node_flags":{)" + full_flags + "}}}")
          .ok());
  const char* const node_flag_keys[] = {"overload", "attached", "external", "abr", "router", "v6"};
  for (const char* key : node_flag_keys) {
    std::string flags = full_flags;
    std::string entry = std::string("\"") + key + "\":";
    // Each key occurs once in full_flags with its quote and colon, so find always hits; for
    // example "abr": becomes "x": and the other five stay.
    flags.replace(flags.find(entry), entry.size(), "\"x\":");
    EXPECT_FALSE(
        read_text<Node>(kNodeHead + R"(,"bgp_ls_attributes":{"node_flags":{)" + flags + "}}}").ok())
        << key;
  }
  // Each entry leaves out exactly one of the three capability keys, so a missing key in this
  // record is refused too.
  const char* const bad_capabilities[] = {
      R"({"mpls_ipv4":true,"mpls_ipv6":true})",
      R"({"mpls_ipv4":true,"srv6":false})",
      R"({"mpls_ipv6":true,"srv6":false})",
  };
  for (const char* caps : bad_capabilities) {
    EXPECT_FALSE(
        read_text<Node>(kNodeHead + R"(,"bgp_ls_attributes":{"sr_capability_flags":)" + caps + "}}")
            .ok())
        << caps;
  }
}

// Unlike bgp_ls_attributes, pseudonode accepts neither absence nor null.
TEST(Node, PseudonodeIsRequired) {
  EXPECT_FALSE(read_text<Node>(R"({"route_key":"r","identifier":0,"protocol_id":3,)"
                               R"("autonomous_system":1,"igp_router_id":"x"})")
                   .ok());
  EXPECT_FALSE(read_text<Node>(R"({"pseudonode":null,"route_key":"r","identifier":0,)"
                               R"("protocol_id":3,"autonomous_system":1,"igp_router_id":"x"})")
                   .ok());
}

// In the array form, values are taken in field order and the attributes are a nested array in the
// same way. Null entries there leave optional fields unset, and the six booleans fill NodeFlags in
// order.
TEST(Node, ArrayPayloadIsOneNodeNotAList) {
  auto node = read_text<Node>(
      R"([true,"r",0,3,65000,"192.0.2.9d10.0.0.1","0.0.0.1","10.0.0.1",)"
      R"([null,null,[false,false,true,true,false,false],null,null,null,16000,null,null,[],null,null]])");
  ASSERT_TRUE(node.ok()) << node.reason();
  EXPECT_TRUE(node->pseudonode);
  EXPECT_EQ(node->ospf_dr_address, "10.0.0.1");
  const auto& attrs = *node->bgp_ls_attributes;
  EXPECT_EQ(*attrs.node_flags, (qv::NodeFlags{false, false, true, true, false, false}));
  EXPECT_EQ(attrs.srgb_base, 16000);
  EXPECT_FALSE(attrs.srgb_range);
  // The [] at its position engages sr_algorithm as an empty list rather than leaving it unset.
  EXPECT_EQ(attrs.sr_algorithm, std::vector<qv::i32>{});

  // An array holding one object is not a list of nodes: its first item must be the pseudonode
  // boolean, so this is refused.
  EXPECT_FALSE(read_text<Node>("[" + std::string(kIsisNode) + "]").ok());
}

TEST(Node, EmptyAndAbsentAlgorithmListsDiffer) {
  auto empty = read_text<Node>(kNodeHead + R"(,"bgp_ls_attributes":{"sr_algorithm":[]}})");
  auto absent = read_text<Node>(kNodeHead + R"(,"bgp_ls_attributes":{}})");
  ASSERT_TRUE(empty.ok() && absent.ok());
  // An empty list and a missing list compare unequal, so an engaged empty vector must be kept
  // distinct from an unset one.
  EXPECT_NE(*empty, *absent);
}

}  // namespace
