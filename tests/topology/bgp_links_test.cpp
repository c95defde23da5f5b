/*
 * Checks BgpLsLink and BgpLuLink records: round trips, get_neighbor_ip lookups, empty versus null
 * attributes, and rejection of bad input both alone and inside a list. kLsLink is a full peer link
 * whose three peer SIDs mix object and array flag forms. kLsHead holds only the required fields
 * and is left unclosed, so each test appends fields and closes the brace itself.
 */
#include "topology/bgp_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.h"

namespace {

using qv::BgpLsLink;
using qv::BgpLuLink;
using qv::json::to_json;
using qv::test::read_text;
using qv::test::round_trip;

// The second peer SID uses a differently cased peer_type and array-form flags, which the round
// trip test relies on.
const char* const kLsLink = R"({
  "route_key": "[E][L3][I0x0][N[c65000][b192.0.2.1][q192.0.2.1]][R[c65010][b198.51.100.1][q198.51.100.1]][L[i203.0.113.1][n203.0.113.2]]",
  "protocol_id": 7, "autonomous_system": 65000, "bgp_router_id": "192.0.2.1",
  "remote_autonomous_system": 65010, "remote_bgp_router_id": "198.51.100.1",
  "ipv4_interface_address": "203.0.113.1", "ipv4_neighbor_address": "203.0.113.2",
  "bgp_ls_attributes": {"peer_sids": [
    {"peer_type": "peer_node", "peer_flags": {"value": false, "local": true, "backup": false,
                                              "persistent": false}, "peer_sid": 16},
    {"peer_type": "Peer_Node", "peer_flags": [true, true, false, false], "peer_sid": 24},
    {"peer_type": "peer_node", "peer_flags": {"value": true, "local": true, "backup": false,
                                              "persistent": true}, "peer_sid": 17}]}
})";

// No closing brace, so callers must end the text with "}" after any fields they add.
const std::string kLsHead = R"({"route_key":"k","protocol_id":7,"autonomous_system":65000,)"
                            R"("bgp_router_id":"192.0.2.1","remote_autonomous_system":65010,)"
                            R"("remote_bgp_router_id":"198.51.100.1")";

TEST(BgpLsLink, RoundTripKeepsPeerSidsAsReceived) {
  BgpLsLink link = round_trip<BgpLsLink>(kLsLink);
  const auto& sids = *link.bgp_ls_attributes->peer_sids;
  ASSERT_EQ(sids.size(), 3u);
  // peer_type is kept as received, not normalised to lower case.
  EXPECT_EQ(sids[1].peer_type, "Peer_Node");
  EXPECT_TRUE(sids[1].peer_flags.value);
  EXPECT_NE(to_json(link).find(R"("peer_type":"Peer_Node")"), std::string::npos);
}

// The address family must match "ipv4" or "ipv6" exactly: different case, a trailing space, a
// prefix or an empty string give null, as does a family whose neighbor address is absent.
TEST(BgpLsLink, GetNeighborIp) {
  auto link = read_text<BgpLsLink>(kLsLink);
  ASSERT_TRUE(link.ok());
  auto v6_only = read_text<BgpLsLink>(kLsHead + R"(,"ipv6_neighbor_address":"2001:db8::2"})");
  ASSERT_TRUE(v6_only.ok());
  struct Case {
    const BgpLsLink* link;
    const char* af;
    const char* expected;  // null: absent
  };
  const Case cases[] = {
      {&*link, "ipv4", "203.0.113.2"}, {&*link, "ipv6", nullptr},
      {&*link, "IPv4", nullptr},       {&*link, "ipv4 ", nullptr},
      {&*link, "ipv", nullptr},        {&*link, "", nullptr},
      {&*v6_only, "ipv4", nullptr},    {&*v6_only, "ipv6", "2001:db8::2"},
  };
  for (const auto& c : cases) {
    const std::string* ip = c.link->get_neighbor_ip(c.af);
    if (c.expected == nullptr) {
      EXPECT_EQ(ip, nullptr) << c.af;
    } else {
      ASSERT_NE(ip, nullptr) << c.af;
      EXPECT_EQ(*ip, c.expected);
    }
  }
  // The answer is the stored text itself.
  EXPECT_EQ(link->get_neighbor_ip("ipv4"), &*link->ipv4_neighbor_address);
}

// An empty object reads as present attributes with no peer_sids and is written back as
// {"peer_sids":null}, while null stays null.
TEST(BgpLsLink, AttributesEmptyOrNullAreWrittenDifferently) {
  auto empty = read_text<BgpLsLink>(kLsHead + R"(,"bgp_ls_attributes":{}})");
  auto null = read_text<BgpLsLink>(kLsHead + R"(,"bgp_ls_attributes":null})");
  ASSERT_TRUE(empty.ok() && null.ok());
  EXPECT_NE(to_json(*empty).find(R"("bgp_ls_attributes":{"peer_sids":null}})"), std::string::npos);
  EXPECT_NE(to_json(*null).find(R"("bgp_ls_attributes":null})"), std::string::npos);
}

TEST(BgpLsLink, ReadFailuresRejectThePayload) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The array form needs exactly eleven elements. autonomous_system accepts 2147483647 but not
  // 2147483648. A peer flags object without persistent fails, and so does a two-element peer SID
  // array.
  const Case cases[] = {
      {R"(["k",7,65000,"a",65010,"b",null,null,null,null,null])", true},
      {R"(["k",7,65000,"a",65010,"b",null,null,null,null])", false},
      {R"(["k",7,2147483647,"a",65010,"b",null,null,null,null,null])", true},
      {R"(["k",7,2147483648,"a",65010,"b",null,null,null,null,null])", false},
      {kLsHead + R"(,"bgp_ls_attributes":{"peer_sids":[{"peer_type":"peer_node","peer_sid":1,)"
                 R"("peer_flags":{"value":true,"local":true,"backup":false}}]}})",
       false},
      {kLsHead + R"(,"bgp_ls_attributes":{"peer_sids":[["peer_node",[true,true,false,false]]]}})",
       false},
  };
  // Each case is checked alone and again after a valid link in a list, so one bad element must
  // reject the whole list.
  for (const auto& c : cases) {
    EXPECT_EQ(read_text<BgpLsLink>(c.text).ok(), c.ok) << c.text;
    EXPECT_EQ(
        read_text<std::vector<BgpLsLink>>("[" + std::string(kLsLink) + "," + c.text + "]").ok(),
        c.ok)
        << c.text;
  }
}

// label_stack is required: an empty list is kept and written as [], while null, an absent field or
// a value past 2147483647 fails.
TEST(BgpLuLink, LabelStack) {
  BgpLuLink route = round_trip<BgpLuLink>(
      R"({"address_family":"ipv4","prefix":"198.51.100.1/32","bgp_router_id":"192.0.2.1",)"
      R"("label_stack":[]})");
  EXPECT_TRUE(route.label_stack.empty());
  EXPECT_NE(to_json(route).find(R"("label_stack":[])"), std::string::npos);
  BgpLuLink two = round_trip<BgpLuLink>(R"(["ipv6","2001:db8::/64","192.0.2.1",[24000,3]])");
  EXPECT_EQ(two.label_stack, (std::vector<qv::i32>{24000, 3}));
  EXPECT_FALSE(read_text<BgpLuLink>(R"(["ipv4","p","r",null])").ok());
  EXPECT_FALSE(
      read_text<BgpLuLink>(R"({"address_family":"ipv4","prefix":"p","bgp_router_id":"r"})").ok());
  EXPECT_FALSE(read_text<BgpLuLink>(R"(["ipv4","p","r",[2147483648]])").ok());
}

}  // namespace
