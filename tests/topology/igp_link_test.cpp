/*
 * Checks reading and writing of IgpLink records as BGP-LS reports them. A link has seven required
 * fields and thirteen optional ones, twenty positions in array form, and its attributes object has
 * sixteen fields of its own. Provisioned policies are keyed by quoted integer priorities. The
 * cases cover full round trips, null output, exact array counts, range and type failures that
 * reject a whole list, and duplicate route keys.
 */
#include "topology/igp_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.h"

namespace {

using qv::IgpLink;
using qv::json::to_json;
using qv::test::read_text;
using qv::test::round_trip;

// An IS-IS point-to-point link as BGP-LS reports it, with bandwidth state the engine made.
const char* const kFullLink = R"({
  "route_key": "[V][L2][I0x0][N[c65000][b0.0.0.0][s0000.0000.0001]][R[c65000][b0.0.0.0][s0000.0000.0002]][L[i10.0.12.1][n10.0.12.2]]",
  "identifier": 0, "protocol_id": 2, "autonomous_system": 65000,
  "igp_router_id": "0000.0000.0001", "remote_autonomous_system": 65000,
  "remote_igp_router_id": "0000.0000.0002", "multi_topology_id": 2,
  "ipv4_interface_address": "10.0.12.1", "ipv4_neighbor_address": "10.0.12.2",
  "ipv6_interface_address": "2001:db8:12::1", "ipv6_neighbor_address": "2001:db8:12::2",
  "local_link_id": 11, "remote_link_id": 12, "ospf_area_id": null,
  "bgp_ls_attributes": {
    "msd_type": 1, "msd": 10, "lsattr_local_link_id": 11, "lsattr_remote_link_id": 12,
    "ipv4_local_router_id": "192.0.2.1", "ipv4_remote_router_id": "192.0.2.2",
    "admin_group": "0x00000005", "max_link_bandwidth": 100000000000,
    "max_reservable_bandwidth": 90000000000,
    "unreserved_bandwidth": [90000000000, 90000000000, 89000000000, 89000000000,
                             89000000000, 89000000000, 89000000000, -5],
    "te_default_metric": 100, "igp_metric": 10,
    "adj_sids": [{"weight": 0, "adj_flags": {"af": false, "set": false, "backup": true,
                  "value": true, "local": true, "persistent": false}, "adj_sid": 24001}],
    "lan_adj_sids": [[1, [true, null, null, false, true, true, true], "0000.0000.0003.05", 24002]],
    "extended_admin_group": ["0x1", "0x80000000"],
    "srlg": [100, 9223372036854775807]
  },
  "provisioned_policies": {"7": ["p1", "p2"], "0": [], "-1": ["p3"]}
})";

// Only the seven required fields; every optional field is absent.
const char* const kRequiredOnly = R"({"route_key":"k","identifier":0,"protocol_id":2,
  "autonomous_system":65000,"igp_router_id":"0000.0000.0001","remote_autonomous_system":65001,
  "remote_igp_router_id":"0000.0000.0002"})";

// The full link exercises extreme and negative values, a LAN adjacency SID in array form with af
// true and set null, and policy keys 7, 0 and -1, while a null ospf_area_id reads as absent.
TEST(IgpLink, RoundTripKeepsEveryField) {
  IgpLink link = round_trip<IgpLink>(kFullLink);
  ASSERT_TRUE(link.bgp_ls_attributes);
  const auto& attrs = *link.bgp_ls_attributes;
  EXPECT_EQ(attrs.unreserved_bandwidth->back(), -5);
  EXPECT_EQ(attrs.srlg->back(), 9223372036854775807);
  ASSERT_EQ(attrs.lan_adj_sids->size(), 1u);
  EXPECT_EQ(attrs.lan_adj_sids->front().neighbor_router_id, "0000.0000.0003.05");
  EXPECT_EQ(attrs.lan_adj_sids->front().adj_flags.af, true);
  EXPECT_FALSE(attrs.lan_adj_sids->front().adj_flags.set);
  EXPECT_EQ(link.provisioned_policies->at(7), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(link.provisioned_policies->at(0).empty());
  EXPECT_FALSE(link.ospf_area_id);
}

// Seven required fields plus thirteen nulls give the twenty written fields, always in this order.
TEST(IgpLink, RequiredOnlyWritesThirteenNulls) {
  auto link = read_text<IgpLink>(kRequiredOnly);
  ASSERT_TRUE(link.ok()) << link.reason();
  EXPECT_EQ(to_json(*link),
            R"({"route_key":"k","identifier":0,"protocol_id":2,"autonomous_system":65000,)"
            R"("igp_router_id":"0000.0000.0001","remote_autonomous_system":65001,)"
            R"("remote_igp_router_id":"0000.0000.0002","multi_topology_id":null,)"
            R"("ipv4_interface_address":null,"ipv4_neighbor_address":null,)"
            R"("ipv6_interface_address":null,"ipv6_neighbor_address":null,)"
            R"("local_link_id":null,"remote_link_id":null,"ospf_area_id":null,)"
            R"("ospf_dr_address":null,"remote_ospf_area_id":null,"remote_ospf_dr_address":null,)"
            R"("bgp_ls_attributes":null,"provisioned_policies":null})");
}

// Element 19 of the twenty-element array is the attributes; an empty object counts as present,
// equals a default attributes value, and is written with all sixteen fields null.
TEST(IgpLink, EmptyAttributesObjectIsPresentAndWrittenAsSixteenNulls) {
  auto link = read_text<IgpLink>(R"(["k",0,2,1,"a",1,"b",null,null,null,null,null,null,null,)"
                                 R"(null,null,null,null,{},null])");
  ASSERT_TRUE(link.ok()) << link.reason();
  ASSERT_TRUE(link->bgp_ls_attributes);
  EXPECT_EQ(*link->bgp_ls_attributes, qv::IgpLinkBgpLsAttributes{});
  std::string text = to_json(*link);
  EXPECT_NE(text.find(R"("bgp_ls_attributes":{"msd_type":null,"msd":null,)"
                      R"("lsattr_local_link_id":null,"lsattr_remote_link_id":null,)"
                      R"("ipv4_local_router_id":null,"ipv4_remote_router_id":null,)"
                      R"("admin_group":null,"max_link_bandwidth":null,)"
                      R"("max_reservable_bandwidth":null,"unreserved_bandwidth":null,)"
                      R"("te_default_metric":null,"igp_metric":null,"adj_sids":null,)"
                      R"("lan_adj_sids":null,"extended_admin_group":null,"srlg":null},)"),
            std::string::npos)
      << text;
}

// head is eighteen elements: seven required values and eleven nulls. The attributes array then
// takes position 19 and provisioned_policies position 20.
TEST(IgpLink, ArrayFormNeedsExactCounts) {
  const std::string head = R"(["k",0,2,1,"a",1,"b",null,null,null,null,null,null,null,null,)"
                           R"(null,null,null,)";
  // In the sixteen-slot attributes array, index 6 is admin_group, 9 unreserved_bandwidth, 10
  // te_default_metric and 11 igp_metric, so 20 lands in igp_metric.
  const std::string attrs16 =
      "[null,null,null,null,null,null,\"0x1\",null,null,[5,4],10,20,"
      "null,null,null,null]";
  const std::string attrs15 =
      "[null,null,null,null,null,null,\"0x1\",null,null,[5,4],10,20,"
      "null,null,null]";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {head + attrs16 + ",null]", true},
      {head + attrs15 + ",null]", false},
      {head + attrs16 + "]", false},            // 19 elements
      {head + attrs16 + ",null,null]", false},  // 21 elements
  };
  for (const auto& c : cases) {
    auto link = read_text<IgpLink>(c.text);
    EXPECT_EQ(link.ok(), c.ok) << c.text;
    // The metric is checked only for the case expected to read.
    if (link && c.ok) {
      EXPECT_EQ(link->bgp_ls_attributes->igp_metric, 20);
    }
  }
}

// Each broken link makes the whole payload list unreadable.
TEST(IgpLink, OneBadLinkRejectsThePayload) {
  // Each value breaks one rule: an i32 field past 2147483647, a fraction or exponent where an
  // integer is required, an i64 past its maximum, a number where a string is required, a policy
  // key with a leading zero or a non-list value, or adj_flags without persistent.
  const std::string good = kRequiredOnly;
  const std::string bad_values[] = {
      R"("autonomous_system":4200000000)",
      R"("identifier":2147483648)",
      R"("local_link_id":1.0)",
      R"("bgp_ls_attributes":{"igp_metric":2147483648})",
      R"("bgp_ls_attributes":{"lsattr_local_link_id":3000000000})",
      R"("bgp_ls_attributes":{"max_link_bandwidth":1e9})",
      R"("bgp_ls_attributes":{"srlg":[9223372036854775808]})",
      R"("bgp_ls_attributes":{"admin_group":5})",
      R"("ipv4_neighbor_address":167772162)",
      R"("provisioned_policies":{"07":["p"]})",
      R"("provisioned_policies":{"7":"p"})",
      R"("bgp_ls_attributes":{"adj_sids":[{"weight":0,"adj_sid":1,)"
      R"("adj_flags":{"backup":true,"value":true,"local":true}}]})",
  };
  ASSERT_TRUE((read_text<std::vector<IgpLink>>("[" + good + "," + good + "]").ok()));
  for (const auto& bad : bad_values) {
    // The good link's closing brace is dropped and the bad field is appended, so the text differs
    // from a valid link in that one field.
    std::string bad_link = good.substr(0, good.size() - 1) + "," + bad + "}";
    // The bad link sits between two good ones, so the whole list must fail, not just its middle
    // entry.
    auto list = read_text<std::vector<IgpLink>>("[" + good + "," + bad_link + "," + good + "]");
    EXPECT_FALSE(list.ok()) << bad;
  }
}

// The quoted key "7" reads as integer 7 and is written back quoted.
TEST(IgpLink, ProvisionedPoliciesKeysAreQuotedPriorities) {
  std::string text = std::string(kRequiredOnly);
  text.back() = ',';
  text += R"("provisioned_policies":{"7":["gold"]}})";
  auto link = read_text<IgpLink>(text);
  ASSERT_TRUE(link.ok()) << link.reason();
  EXPECT_EQ(link->provisioned_policies->at(7), std::vector<std::string>{"gold"});
  EXPECT_NE(to_json(*link).find(R"("provisioned_policies":{"7":["gold"]})"), std::string::npos);
}

// A three-element list holding INT64_MIN is kept as given, neither padded nor clamped.
TEST(IgpLink, ShortUnreservedBandwidthAndNegativeValuesSurvive) {
  std::string text = std::string(kRequiredOnly);
  text.back() = ',';
  text += R"("bgp_ls_attributes":{"unreserved_bandwidth":[100,-9223372036854775808,-1]}})";
  IgpLink link = round_trip<IgpLink>(text);
  EXPECT_EQ(*link.bgp_ls_attributes->unreserved_bandwidth,
            (std::vector<qv::i64>{100, INT64_MIN, -1}));
  EXPECT_NE(to_json(link).find(R"("unreserved_bandwidth":[100,-9223372036854775808,-1])"),
            std::string::npos);
}

// The same route key appears twice, once in array form and once as an object; both entries are
// kept in payload order rather than merged.
TEST(IgpLink, DuplicateRouteKeysAreKeptInPayloadOrder) {
  std::string a = R"(["same",0,2,1,"a",1,"b",null,null,null,null,null,null,null,null,null,null,)"
                  R"(null,null,null])";
  std::string b = R"({"route_key":"same","identifier":0,"protocol_id":2,"autonomous_system":1,)"
                  R"("igp_router_id":"a","remote_autonomous_system":1,"remote_igp_router_id":"c"})";
  auto list = read_text<std::vector<IgpLink>>("[" + a + "," + b + "]");
  ASSERT_TRUE(list.ok()) << list.reason();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].remote_igp_router_id, "b");
  EXPECT_EQ((*list)[1].remote_igp_router_id, "c");
}

}  // namespace
