/*
 * Checks reading of IgpPrefix records: a full IS-IS prefix carrying an extra unknown field, absent
 * versus null attributes, the required fields of each flag record, integer ranges, and the array
 * form. with_sid builds a prefix whose SID carries a given flags text, and kHead, like the other
 * head strings, is left unclosed for callers to extend.
 */
#include "topology/igp_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.h"

namespace {

using qv::IgpPrefix;
using qv::test::read_text;
using qv::test::round_trip;

// The unknown x_unknown field, nested and holding a fraction, must not stop the round trip.
const char* const kIsisPrefix = R"({
  "route_key": "[V][L2][I0x0][N[c65000][b0.0.0.0][s0000.0000.0001]][P[p192.0.2.1/32]]",
  "identifier": 0, "protocol_id": 2, "autonomous_system": 65000,
  "igp_router_id": "0000.0000.0001", "prefix": "192.0.2.1/32", "multi_topology_id": 0,
  "bgp_ls_attributes": {
    "igp_prefix_metric": 0,
    "igp_flags": {"isis_down": false, "ospf_no_unicast": false, "ospf_local_address": false,
                  "ospf_propagate_nssa": false},
    "prefix_sid": {"algorithm": 0, "prefix_sid": 1,
                   "prefix_flags": {"node": true, "readvertisement": false, "nophp": false,
                                    "expnull": false, "value": false, "local": false}},
    "prefix_attribute_flags": {"node": true, "readvertisement": false, "external_prefix": false}
  },
  "x_unknown": [[[1.5, null]]]
})";

const std::string kHead = R"({"route_key":"r","identifier":0,"protocol_id":3,)"
                          R"("autonomous_system":65000,"igp_router_id":"192.0.2.9",)"
                          R"("prefix":"192.0.2.9/32")";

// Closes the prefix_sid object, the attributes object and the record, so flags must be one
// complete JSON value.
std::string with_sid(const std::string& flags) {
  return kHead + R"(,"bgp_ls_attributes":{"prefix_sid":{"algorithm":0,"prefix_sid":9,)" +
         R"("prefix_flags":)" + flags + "}}}";
}

TEST(IgpPrefix, RoundTrip) {
  IgpPrefix prefix = round_trip<IgpPrefix>(kIsisPrefix);
  const auto& sid = *prefix.bgp_ls_attributes->prefix_sid;
  EXPECT_EQ(sid.prefix_sid, 1);
  EXPECT_EQ(sid.prefix_flags.node, true);
  EXPECT_EQ(sid.prefix_flags.readvertisement, false);
  // Optional flags left out of the input read as empty optionals.
  EXPECT_FALSE(sid.prefix_flags.mapping_server);
  EXPECT_FALSE(prefix.bgp_ls_attributes->prefix_attribute_flags->attach);
}

TEST(IgpPrefix, AttributesAbsentOrNull) {
  auto absent = read_text<IgpPrefix>(kHead + "}");
  auto null = read_text<IgpPrefix>(kHead + R"(,"bgp_ls_attributes":null})");
  ASSERT_TRUE(absent.ok() && null.ok());
  EXPECT_FALSE(absent->bgp_ls_attributes);
  // An absent attributes field and an explicit null read to equal records.
  EXPECT_EQ(*absent, *null);
}

TEST(IgpPrefix, FlagRecords) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Prefix flags need nophp, expnull, value and local, and null flags fail. Attribute flags need
  // node, so attach alone fails. IGP flags need all four fields in any key order.
  const Case cases[] = {
      {with_sid(R"({"nophp":false,"expnull":false,"value":false,"local":false})"), true},
      {with_sid(R"({"expnull":false,"value":false,"local":false})"), false},
      {with_sid(R"({"nophp":false,"value":false,"local":false})"), false},
      {with_sid(R"({"nophp":false,"expnull":false,"local":false})"), false},
      {with_sid(R"({"nophp":false,"expnull":false,"value":false})"), false},
      {with_sid("null"), false},
      {kHead + R"(,"bgp_ls_attributes":{"prefix_attribute_flags":{"node":false}}})", true},
      {kHead + R"(,"bgp_ls_attributes":{"prefix_attribute_flags":{"attach":true}}})", false},
      {kHead + R"(,"bgp_ls_attributes":{"igp_flags":{"isis_down":false,"ospf_no_unicast":false,)"
               R"("ospf_local_address":false}}})",
       false},
      {kHead + R"(,"bgp_ls_attributes":{"igp_flags":{"isis_down":false,"ospf_no_unicast":false,)"
               R"("ospf_propagate_nssa":false,"ospf_local_address":false}}})",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text<IgpPrefix>(c.text).ok(), c.ok) << c.text;
}

TEST(IgpPrefix, OutOfRangeIntegersRejectThePayload) {
  const std::string good = kHead + "}";
  // Out of range: autonomous_system 2147483648, identifier 4294967295, and a prefix_sid of
  // 2147483648.
  const std::string bad[] = {
      R"({"route_key":"r","identifier":0,"protocol_id":3,"autonomous_system":2147483648,)"
      R"("igp_router_id":"a","prefix":"p"})",
      R"({"route_key":"r","identifier":4294967295,"protocol_id":3,"autonomous_system":1,)"
      R"("igp_router_id":"a","prefix":"p"})",
      kHead + R"(,"bgp_ls_attributes":{"prefix_sid":{"algorithm":0,"prefix_sid":2147483648,)"
              R"("prefix_flags":{"nophp":false,"expnull":false,"value":false,"local":false}}}})",
  };
  ASSERT_TRUE(read_text<std::vector<IgpPrefix>>("[" + good + "," + good + "]").ok());
  for (const auto& b : bad) {
    EXPECT_FALSE(read_text<IgpPrefix>(b).ok()) << b;
    EXPECT_FALSE(read_text<std::vector<IgpPrefix>>("[" + good + "," + b + "]").ok()) << b;
  }
}

TEST(IgpPrefix, ArrayForms) {
  // The nine-element head is followed by an attributes array of metric, null igp_flags, a prefix
  // SID of algorithm, SID and seven flags, and four attribute flags. Leaving the attributes slot
  // out fails.
  const std::string nine = R"(["r",0,3,65000,"192.0.2.9","192.0.2.9/32",null,1,"0.0.0.0")";
  auto prefix = read_text<IgpPrefix>(
      nine + R"(,[10,null,[0,16,[true,null,false,true,true,false,false]],[true,null,null,null]]])");
  ASSERT_TRUE(prefix.ok()) << prefix.reason();
  const auto& flags = prefix->bgp_ls_attributes->prefix_sid->prefix_flags;
  // The seven flags map by position onto PrefixFlags, with the null second slot read as absent.
  EXPECT_EQ(flags, (qv::PrefixFlags{true, std::nullopt, false, true, true, false, false}));
  EXPECT_EQ(prefix->bgp_ls_attributes->prefix_attribute_flags->node, true);
  EXPECT_FALSE(read_text<IgpPrefix>(nine + "]").ok());
}

}  // namespace
