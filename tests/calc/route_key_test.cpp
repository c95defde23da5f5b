// Route keys and the labeled-unicast next hop on hand-built calculated policies.

#include "calc/route_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"

namespace qv {
namespace {

using calc_test::CaptureLog;

// Wraps a label in an ipv4 prefix SID; the tests build SID lists from these and compare whole
// lists by value.
SidSubObject prefix(i32 label) { return SidSubObject{PrefixSidSubObject{"ipv4", label, "p"}}; }
// Builds the sub-object the tests expect in a list that resolution has emptied: an adjacency SID
// with label 3 whose two addresses are the unspecified address of the family.
SidSubObject imp_null(const std::string& af) {
  const char* any = af == "ipv6" ? "::" : "0.0.0.0";
  return SidSubObject{AdjSidSubObject{af, 3, any, any}};
}

// Starts every policy in these tests: already successful, with the given install protocol and
// exactly one default path chunk for the tests to fill in.
Policy keyed(std::optional<std::string> protocol) {
  Policy p;
  p.success = true;
  p.install_protocol = std::move(protocol);
  p.path_chunks = std::vector<PathChunk>{PathChunk{}};
  return p;
}

// Each row sets the key inputs and gives the expected key, where no key means resolution must
// fail. generated_lines is how many log lines must begin with the generated-key text.
TEST(RouteKey, KeyForms) {
  struct Row {
    const char* name;
    std::optional<std::string> protocol;
    std::optional<std::string> endpoint;
    std::optional<std::string> override_endpoint;
    std::optional<std::string> loopback;
    std::optional<i64> color;
    std::optional<std::string> key;
    int generated_lines;
  };
  const Row rows[] = {
      {"srte ipv4", "srte", "10.0.0.1", {}, {}, 100, "[96][7][100][10.0.0.1]", 1},
      {"srte ipv6", "srte", "2001:db8::1", {}, {}, 100, "[192][7][100][2001:db8::1]", 1},
      {"srte override", "srte", "2001:db8::1", "10.0.0.9", {}, 100, "[96][7][100][10.0.0.9]", 1},
      {"srte without color", "srte", "10.0.0.1", {}, {}, {}, {}, 0},
      {"lu ipv4", "labeled-unicast", {}, {}, "10.1.1.1", {}, "[7][10.1.1.1/32]", 1},
      {"lu ipv6", "labeled-unicast", {}, {}, "2001:db8::5", {}, "[7][2001:db8::5/128]", 1},
      {"other, loopback", "bgp", "10.0.0.1", {}, "10.1.1.1", {}, "[7][10.1.1.1][10.0.0.1]", 1},
      {"other, both", "bgp", "10.0.0.1", {}, "10.1.1.1", 100, "[7][100][10.0.0.1]", 2},
      {"other, no endpoint", "bgp", {}, {}, "10.1.1.1", 100, {}, 0},
      {"case differs", "SRTE", "10.0.0.1", {}, {}, 100, "[7][100][10.0.0.1]", 1},
  };
  for (const Row& row : rows) {
    Policy p = keyed(row.protocol);
    p.srte_distinguisher = 7;
    p.endpoint = row.endpoint;
    p.active_endpoint_override = row.override_endpoint;
    p.service_loopback = row.loopback;
    p.color = row.color;
    // Seeding a stale key shows that a failing row leaves route_key empty rather than keeping
    // "[old]".
    p.route_key = "[old]";
    PathChunk& c = p.path_chunks->front();
    // The chunk carries an egress labeled-unicast link, so the labeled-unicast rows have a first
    // hop without any IGP topology; the topology and headend SIDs passed below are empty.
    c.protocol = "bgp";  // an LU path that starts with an egress hop
    c.epe_endpoint = EpeEndpoint{"bgp_lu_ipv4", std::nullopt, BgpLuLink{}};
    c.epe_endpoint->bgp_lu_link->prefix = "192.0.2.1/32";
    CaptureLog log;
    const bool ok = resolve_route_key("P", p, {}, {}, log, true);
    EXPECT_EQ(ok, row.key.has_value()) << row.name;
    EXPECT_EQ(p.route_key, row.key) << row.name;
    EXPECT_EQ(p.success, ok) << row.name;
    if (!ok) {
      EXPECT_EQ(p.reason_failed, "Unable to create route key") << row.name;
      EXPECT_EQ(log.lines.back(), "Policy P: unable to generate route_key") << row.name;
    }
    int generated = 0;
    // rfind from position 0 is a prefix test, so each matching line adds 1.
    for (const auto& l : log.lines) generated += l.rfind("Policy P: generated route_key", 0) == 0;
    EXPECT_EQ(generated, row.generated_lines) << row.name;
  }
}

// S > A (route key [S>A]) and S > B ([S>B]), S's neighbours at 10.A.S and 10.B.S.
TopologyDatabase two_neighbours(bool isis) {
  TopologyDatabase db;
  // Only the table for the chosen protocol is filled, so a policy that asks the other IGP finds no
  // links from S.
  auto& links = isis ? db[1].isis_links : db[1].ospf_links;
  for (const char* n : {"A", "B"}) {
    IgpLink l;
    l.route_key = std::string("[S>") + n + "]";
    l.remote_igp_router_id = n;
    l.ipv4_neighbor_address = std::string("10.") + n + ".S";
    links["S"].push_back(l);
  }
  return db;
}

Policy labeled_unicast(const std::string& protocol, NexthopMap hops, SlStructure sl,
                       std::vector<SidList> lists) {
  Policy p = keyed("labeled-unicast");
  p.topology_id = 1;
  p.srte_distinguisher = 7;
  p.service_loopback = "10.1.1.1";
  p.sid_lists = std::move(lists);
  PathChunk& c = p.path_chunks->front();
  c.protocol = protocol;
  c.headend_list = {"S"};
  c.nexthops = std::move(hops);
  c.sl_structure = std::move(sl);
  c.endpoint_dict.af = "ipv4";
  return p;
}

// A prefix-SID step whose next node and next SID are both the given name, which matches the keys
// of HeadendSids::towards.
SlStructureElement step(const std::string& next_sid) {
  SlStructureElement e;
  e.next_node = next_sid;
  e.next_sid = next_sid;
  e.sid_type = "prefix_sid";
  return e;
}

TEST(RouteKey, DirectlyConnectedNextHopLosesItsSid) {
  // The Part's example: lists 801 and 801, 805 through the directly connected A.
  for (const std::string protocol : {"isis", "ospf"}) {
    // S reaches A directly, and A's SID is 801, so 801 is stripped as the first SID of each list.
    Policy p = labeled_unicast(protocol, {{"S", {{"[S>A]", "A"}}}}, {{"S", {step("A")}}},
                               {{prefix(801)}, {prefix(801), prefix(805)}});
    HeadendSids sids;
    sids.towards["A"] = {prefix(801)};
    CaptureLog log;
    ASSERT_TRUE(resolve_route_key("P", p, two_neighbours(protocol == "isis"), sids, log, true))
        << protocol;
    EXPECT_EQ(p.lu_next_hop, "10.A.S");
    // {801} becomes empty and is replaced by imp-null; {801, 805} becomes {805}.
    EXPECT_EQ(*p.sid_lists, (std::vector<SidList>{{imp_null("ipv4")}, {prefix(805)}}));
    EXPECT_EQ(p.route_key, "[7][10.1.1.1/32]");
    const bool isis = protocol == "isis";
    std::vector<std::string> expected = {
        "Policy P: resolving LU nexthop",
        std::string("Policy P: resolved LU nexthop 10.A.S from protocol ") +
            (isis ? "ISIS" : "OSPF"),
        "Policy P: removing directly connected SID from LU policy"};
    // Only the OSPF run expects the imp-null log line, though both runs expect the imp-null list.
    if (!isis) expected.push_back("Policy P: empty SID list in LU policy, adding imp-null");
    expected.push_back("Policy P: generating route_key");
    expected.push_back("Policy P: generated route_key [7][10.1.1.1/32]");
    EXPECT_EQ(log.lines, expected);
  }
}

TEST(RouteKey, TwoNextHopsKeepOnlyListsThroughTheChosenOne) {
  // Equal-cost next hops A and B; the smallest link route key, [S>A], is the next hop.
  const NexthopMap hops = {{"S", {{"[S>B]", "B"}, {"[S>A]", "A"}}}};
  const SlStructure sl = {{"S", {step("A"), step("B")}}};
  HeadendSids sids;
  sids.towards["A"] = {prefix(801)};
  sids.towards["B"] = {prefix(802)};
  Policy p =
      labeled_unicast("isis", hops, sl, {{prefix(802), prefix(809)}, {prefix(801), prefix(809)}});
  CaptureLog log;
  ASSERT_TRUE(resolve_route_key("P", p, two_neighbours(true), sids, log, false));
  EXPECT_EQ(p.lu_next_hop, "10.A.S");
  EXPECT_EQ(*p.sid_lists, (std::vector<SidList>{{prefix(809)}}));
  // No list through A: nothing left to install.
  Policy only_b = labeled_unicast("isis", hops, sl, {{prefix(802), prefix(809)}});
  // The only list goes through B, which is not the chosen hop, so no list is left.
  EXPECT_FALSE(resolve_route_key("P", only_b, two_neighbours(true), sids, log, false));
  EXPECT_EQ(only_b.reason_failed, "Unable to find nexthop for LU policy");
  // An anycast first piece: its piece SID counts whatever the next hop.
  HeadendSids anycast;
  anycast.any = {prefix(900)};
  Policy via_anycast = labeled_unicast("isis", hops, sl, {{prefix(900)}});
  ASSERT_TRUE(resolve_route_key("P", via_anycast, two_neighbours(true), anycast, log, false));
  // The anycast 900 is kept whatever the next hop is, then stripped like a direct SID, which
  // leaves imp-null.
  EXPECT_EQ(*via_anycast.sid_lists, (std::vector<SidList>{{imp_null("ipv4")}}));
}

// Every row fails while resolving the next hop, before any key is built, so the seeded route_key
// must stay as it was.
TEST(RouteKey, NextHopFailures) {
  struct Row {
    const char* name;
    Policy policy;
    const char* line;
  };
  // With no next hops, the link key is Unknown and no IGP link matches it.
  Policy unknown = labeled_unicast("isis", {}, {}, {});
  Policy no_topology = labeled_unicast("ospf", {{"S", {{"[S>A]", "A"}}}}, {}, {});
  // Links exist only for topology 1, so topology 2 has nothing to search.
  no_topology.topology_id = 2;
  Policy no_chunks = labeled_unicast("isis", {}, {}, {});
  // With no chunk, nothing follows the opening log line.
  no_chunks.path_chunks->clear();
  Policy no_headend = labeled_unicast("isis", {{"S", {{"[S>A]", "A"}}}}, {}, {});
  no_headend.path_chunks->front().headend_list.clear();
  Policy bgp_without_epe = labeled_unicast("bgp", {}, {}, {});
  // The egress link is an ipv6 BGP-LS link that has only an ipv4 neighbour address.
  Policy bgp_ls_without_v6 = labeled_unicast("bgp", {}, {}, {});
  bgp_ls_without_v6.path_chunks->front().epe_endpoint =
      EpeEndpoint{"bgp_ls_ipv6", BgpLsLink{}, std::nullopt};
  bgp_ls_without_v6.path_chunks->front().epe_endpoint->bgp_ls_link->ipv4_neighbor_address =
      "192.0.2.9";
  const Row rows[] = {
      {"no next hop: link key Unknown", unknown,
       "Policy P: unable to resolve LU nexthop from protocol ISIS"},
      {"no topology", no_topology, "Policy P: unable to resolve LU nexthop from protocol OSPF"},
      {"no path chunk", no_chunks, "Policy P: resolving LU nexthop"},
      {"no headend", no_headend, "Policy P: unable to resolve LU nexthop from protocol ISIS"},
      {"bgp without egress endpoint", bgp_without_epe,
       "Policy P: unable to resolve LU nexthop from protocol BGP"},
      {"bgp-ls link without an ipv6 neighbour", bgp_ls_without_v6,
       "Policy P: unable to resolve LU nexthop from protocol BGP"},
  };
  // The row is taken by value, so each check changes a copy and the table stays const.
  for (Row row : rows) {
    row.policy.route_key = "[kept]";
    CaptureLog log;
    EXPECT_FALSE(resolve_route_key("P", row.policy, two_neighbours(true), {}, log, true))
        << row.name;
    EXPECT_FALSE(row.policy.success) << row.name;
    EXPECT_EQ(row.policy.reason_failed, "Unable to find nexthop for LU policy") << row.name;
    EXPECT_EQ(row.policy.route_key, "[kept]") << row.name;
    EXPECT_EQ(log.lines.back(), row.line) << row.name;
  }
}

}  // namespace
}  // namespace qv
