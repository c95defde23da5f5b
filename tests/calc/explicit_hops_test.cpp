/*
 * Checks how explicit-path hops are resolved from IS-IS, OSPF or BGP nodes to an address: loose
 * hops through process_loose_ep_index and strict hops through process_strict_ep_index. It also
 * checks how create_epe_endpoint types an EPE link. Each result is flattened by describe into one
 * line of text, so each parameterized case states its whole expected answer as one string. Setup
 * functions change the multi-topology fixture's Network, or rebuild a StrictNetwork, before the
 * call. Captured standard output checks the mismatch messages printed when candidates disagree,
 * and that strict lookups print nothing.
 */
#include "calc/explicit_hops.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "calc/multi_topology_fixture.h"

namespace {

using namespace qv;
using namespace qv::mt_test;

// Separates items with commas and puts none before the first item. An empty list gives "".
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

// "-" marks an absent value, such as a missing MT-ID or EPE label, in the described text.
std::string opt(const std::optional<i32>& v) { return v ? std::to_string(*v) : "-"; }

// ---- loose hops ----

// "<from nodes>/<from level>@t<id> -> <to nodes>/<to level>@t<id> <protocol> mt=<id> n=<count>"
std::string describe(const std::optional<LooseEpResult>& r) {
  // An absent result renders as "absent", so failed resolutions also compare as plain text.
  if (!r) return "absent";
  return join(r->from_node_list) + "/" + r->from_level + "@t" +
         std::to_string(r->from_topology_id) + " -> " + join(r->to_node_list) + "/" + r->to_level +
         "@t" + std::to_string(r->to_topology_id) + " " + r->protocol + " mt=" + opt(r->mt_id) +
         " n=" + std::to_string(r->endpoint_list.size());
}

struct LooseCase {
  std::string name;
  std::function<void(Network&)> setup;
  std::vector<std::string> nodes;
  std::string level;
  std::string ip;
  bool rsvp_te;
  std::string expected;
  std::string out;
};

// gtest prints a parameter through this, so failure output names the case instead of dumping its
// fields.
void PrintTo(const LooseCase& c, std::ostream* os) { *os << c.name; }

void no_change(Network&) {}

// Anycast prefixes of topology 1 whose advertisers disagree or agree late.
void disagreeing_anycasts(Network& n) {
  Topology& t1 = n.db[1];
  t1.isis_prefixes["1.1.1.102"] = {prefix("M1", 102), prefix("P1", 102)};     // l2 and l1_l2
  t1.isis_prefixes["1.1.1.103"] = {prefix("M1", 103, 2), prefix("N1", 103)};  // MT 2, none
  t1.isis_prefixes["1.1.1.104"] = {prefix("N1", 104), prefix("M1", 104, 2)};  // none, MT 2
  // Topology 2 would answer 1.1.1.102, but topology 1 has candidates for it.
  n.db[2].isis_prefixes["1.1.1.102"] = {prefix("B2", 102)};
}

// Topology 4, listed first for M1: M4 at level 2 but N4 at level 1-2; 2.2.2.2 answers from M4.
void split_levels_topology(Network& n) {
  Topology& t4 = n.db[4];
  router(t4, "M4", "1.1.1.3", 43);
  t4.isis_l1_l2_nodes["N4"] = node("49.4");
  t4.isis_rid_sysid_mappings["1.1.1.5"] = "N4";
  router(t4, "B4", "2.2.2.2", 42);
  connect(t4.isis_links, "M4", "B4");
  n.mt_nodes["1.1.1.3"] = {1, 4, 2};
  n.mt_nodes["1.1.1.5"] = {1, 2, 4};
}

class LooseHop : public testing::TestWithParam<LooseCase> {};

TEST_P(LooseHop, Resolves) {
  const LooseCase& c = GetParam();
  Network net;
  c.setup(net);
  CandidatePath cp = explicit_path({});
  if (c.rsvp_te) cp.rsvp_te = true;
  // Mismatch and resolution messages go to standard output, which is captured to compare with the
  // case's out text.
  testing::internal::CaptureStdout();
  // Every loose case starts in IS-IS topology 1; only nodes, level, address and rsvp_te vary.
  auto r =
      process_loose_ep_index(c.nodes, "isis", 1, c.level, c.ip, net.db, net.epe, net.mt_nodes, cp);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  EXPECT_EQ(describe(r), c.expected);
}

// For another topology the from nodes are renamed to that topology's nodes (M1 becomes M2), while
// from_topology_id stays 1. With rsvp_te, only one node with one candidate is accepted. An empty
// node list, or a node whose router ID is not in mt_nodes, gives "absent" without a message. n
// counts the candidate endpoints.
INSTANTIATE_TEST_SUITE_P(
    Cases, LooseHop,
    testing::Values(
        LooseCase{"CurrentTopology",
                  no_change,
                  {"H1"},
                  "l2",
                  "1.1.1.2",
                  false,
                  "H1/l2@t1 -> A1/l2@t1 isis mt=- n=1",
                  ""},
        LooseCase{"TwoNodesSameCandidates",
                  no_change,
                  {"M1", "N1"},
                  "l2",
                  "1.1.1.2",
                  false,
                  "M1,N1/l2@t1 -> A1/l2@t1 isis mt=- n=1",
                  ""},
        LooseCase{"Anycast",
                  no_change,
                  {"H1"},
                  "l2",
                  "1.1.1.100",
                  false,
                  "H1/l2@t1 -> M1,N1/l2@t1 isis mt=- n=2",
                  ""},
        LooseCase{"OtherTopology",
                  no_change,
                  {"M1"},
                  "l2",
                  "2.2.2.2",
                  false,
                  "M2/l2@t1 -> B2/l2@t2 isis mt=- n=1",
                  ""},
        LooseCase{"TwoNodesOtherTopology",
                  no_change,
                  {"M1", "N1"},
                  "l2",
                  "2.2.2.2",
                  false,
                  "M2,N2/l2@t1 -> B2/l2@t2 isis mt=- n=1",
                  ""},
        // Levels differ in topology 4, which is passed over for topology 2.
        LooseCase{"SplitLevelsPassedOver",
                  split_levels_topology,
                  {"M1", "N1"},
                  "l2",
                  "2.2.2.2",
                  false,
                  "M2,N2/l2@t1 -> B2/l2@t2 isis mt=- n=1",
                  ""},
        LooseCase{"ListedOrderDecides",
                  split_levels_topology,
                  {"M1"},
                  "l2",
                  "2.2.2.2",
                  false,
                  "M4/l2@t1 -> B4/l2@t4 isis mt=- n=1",
                  ""},
        LooseCase{"LevelsDiffer",
                  disagreeing_anycasts,
                  {"M1"},
                  "l2",
                  "1.1.1.102",
                  false,
                  "absent",
                  "Mismatch of levels in loose EP index 1.1.1.102\n"},
        LooseCase{"MtIdsDiffer",
                  disagreeing_anycasts,
                  {"H1"},
                  "l2",
                  "1.1.1.103",
                  false,
                  "absent",
                  "Mismatch of MT-ID in loose EP index 1.1.1.103\n"},
        LooseCase{"MtIdAfterCandidateWithout",
                  disagreeing_anycasts,
                  {"H1"},
                  "l2",
                  "1.1.1.104",
                  false,
                  "H1/l2@t1 -> N1,M1/l2@t1 isis mt=- n=2",
                  ""},
        // Q1 lies in another area than J1: from there the address has no candidate.
        LooseCase{"CandidatesDifferPerNode",
                  no_change,
                  {"K1", "Q1"},
                  "l1",
                  "1.1.1.7",
                  false,
                  "absent",
                  "Mismatch of endpoint_list for different headends in loose EP index "
                  "1.1.1.7\n"},
        LooseCase{"SystemIdWithoutRouterId",
                  no_change,
                  {"U1"},
                  "l2",
                  "2.2.2.2",
                  false,
                  "absent",
                  "Unable to resolve ISIS system ID U1 to router ID in loose EP index 2.2.2.2\n"},
        LooseCase{"NoOtherTopologyListed", no_change, {"H1"}, "l2", "2.2.2.2", false, "absent", ""},
        LooseCase{
            "EgressCandidateIsNoHop", no_change, {"E1"}, "l2", "192.168.0.2", false, "absent", ""},
        LooseCase{"RsvpTeAnycast", no_change, {"H1"}, "l2", "1.1.1.100", true, "absent", ""},
        LooseCase{"RsvpTeTwoNodes", no_change, {"M1", "N1"}, "l2", "1.1.1.2", true, "absent", ""},
        LooseCase{"RsvpTeOneNode",
                  no_change,
                  {"M1"},
                  "l2",
                  "2.2.2.2",
                  true,
                  "M2/l2@t1 -> B2/l2@t2 isis mt=- n=1",
                  ""},
        LooseCase{"NoCurrentNode", no_change, {}, "l2", "1.1.1.2", false, "absent", ""}),
    [](const testing::TestParamInfo<LooseCase>& p) { return p.param.name; });

// ---- strict hops ----

// "<from>/<from level>@t<id> -> <to>/<to level>@t<id> <protocol> <link> label=<l> bgp=<b>
// epe=<e>"; the link by its route key, or "lu:<prefix>" for a labeled-unicast route.
std::string describe(const std::optional<StrictEpResult>& r) {
  // The link comes from whichever alternative the variant holds. IGP and BGP-LS links print their
  // route key, and an LU route prints "lu:" plus its prefix.
  if (!r) return "absent";
  std::string link;
  if (const auto* igp = std::get_if<IgpLink>(&r->link)) link = igp->route_key;
  if (const auto* ls = std::get_if<BgpLsLink>(&r->link)) link = ls->route_key;
  if (const auto* lu = std::get_if<BgpLuLink>(&r->link)) link = "lu:" + lu->prefix;
  return r->from_node + "/" + r->from_level + "@t" + std::to_string(r->from_topology_id) + " -> " +
         r->to_node + "/" + r->to_level + "@t" + std::to_string(r->to_topology_id) + " " +
         r->protocol + " " + link + " label=" + opt(r->epe_label) +
         " bgp=" + std::to_string(r->from_bgp) + " epe=" + std::to_string(r->epe_hop);
}

// Drops the BGP-LS attributes. Such a link is expected to resolve only when the candidate path's
// metric is hop-count.
IgpLink bare(IgpLink l) {
  l.bgp_ls_attributes.reset();
  return l;
}

// Dereferences bgp_ls_attributes, so it must get a link that still has them. It adds TE metric 5,
// which a "te" lookup requires.
IgpLink with_te(IgpLink l) {
  l.bgp_ls_attributes->te_default_metric = 5;
  return l;
}

// Sets only the IPv4 neighbor address, the field these strict hops are matched on.
IgpLink addressed(IgpLink l, const std::string& neighbor) {
  l.ipv4_neighbor_address = neighbor;
  return l;
}

// Topology 1 (IS-IS): X (1.1.1.3, also in topology 2) with links to Y (igp metric only, 10.7.7.7),
// to Z (in no level table, 10.8.8.8) and to W (no attributes, 10.6.6.6); S and T level 1-2 with
// two adjacencies of one address.
// Topology 2 (IS-IS): X2 (1.1.1.3) with links to Y2 (10.7.7.7, te metric unless `no_te`) and to
// V2 (10.8.8.8).
// Topology 5 (OSPF): R1 and R2 on a LAN whose DR is 10.5.0.9, R1's link into it addressed
// 10.5.0.9 (and 2001:db8::9); the pseudonode's link to R2 carries 10.5.0.2 and 2001:db8::2.
// Egress router 1.1.1.3: BGP-LS link to 9.9.9.9 (10.7.7.7, label 60000); LU route 10.4.4.4.
struct StrictNetwork {
  TopologyDatabase db;
  EpeTopology epe;
  MultiTopologyNodes mt_nodes{{"1.1.1.3", {1, 2}}};

  // no_te leaves X2's link to Y2 without a TE metric, so "te" lookups fall through to the egress
  // link. l1_first sets the order of S's two adjacencies to T.
  StrictNetwork(bool no_te = false, bool l1_first = true) {
    Topology& t1 = db[1];
    router(t1, "X", "1.1.1.3", 3);
    for (const char* id : {"Y", "W"}) t1.isis_l2_nodes[id] = node();
    for (const char* id : {"S", "T"}) t1.isis_l1_l2_nodes[id] = node("49.1");
    t1.isis_links["X"] = {addressed(adjacency("X", "Y"), "10.7.7.7"),
                          addressed(adjacency("X", "Z"), "10.8.8.8"),
                          bare(addressed(adjacency("X", "W"), "10.6.6.6"))};
    // Both adjacencies carry 10.9.9.9. The cases expect the L2 one to be chosen in either order,
    // with T reported at level l1_l2.
    IgpLink l1 = addressed(adjacency("S", "T", "L1"), "10.9.9.9");
    IgpLink l2 = addressed(adjacency("S", "T", "L2"), "10.9.9.9");
    t1.isis_links["S"] = l1_first ? std::vector{l1, l2} : std::vector{l2, l1};

    Topology& t2 = db[2];
    router(t2, "X2", "1.1.1.3", 23);
    for (const char* id : {"Y2", "V2"}) t2.isis_l2_nodes[id] = node();
    IgpLink to_y2 = addressed(adjacency("X2", "Y2"), "10.7.7.7");
    t2.isis_links["X2"] = {no_te ? to_y2 : with_te(to_y2),
                           addressed(adjacency("X2", "V2"), "10.8.8.8")};

    Topology& t5 = db[5];
    for (const char* id : {"R1", "R2"}) t5.ospf_area_0_nodes[id] = node();
    IgpLink into_lan = addressed(adjacency("R1", "R9"), "10.5.0.9");
    into_lan.remote_ospf_dr_address = "10.5.0.9";
    into_lan.ipv6_neighbor_address = "2001:db8::9";
    t5.ospf_links["R1"] = {into_lan};
    IgpLink lan_to_r2 = bare(addressed(adjacency("R9d10.5.0.9", "R2"), "10.5.0.2"));
    lan_to_r2.ipv6_neighbor_address = "2001:db8::2";
    t5.ospf_links["R9d10.5.0.9"] = {bare(addressed(adjacency("R9d10.5.0.9", "R1"), "10.5.0.1")),
                                    lan_to_r2};

    epe.ls_links["1.1.1.3"] = {egress_link("1.1.1.3", "9.9.9.9", "10.7.7.6", "10.7.7.7", 60000)};
    BgpLuLink lu;
    lu.prefix = "10.4.4.4";
    lu.bgp_router_id = "9.9.9.4";
    lu.label_stack = {60004};
    epe.lu_links["1.1.1.3"] = {lu};
  }
};

// Has no node addresses, only a remote address, the "red" affinity and bandwidth, so it can only
// refuse a hop through cp's exclusion.
ConfiguredEgressPeer red_peer(const std::string& remote) {
  ConfiguredEgressPeer p;
  p.remote_ip = remote;
  p.affinity_names = std::vector<std::string>{"red"};
  p.unreserved_bandwidth = std::vector<i64>(8, 1000);
  return p;
}

struct StrictCase {
  std::string name;
  std::string node;
  std::string protocol;
  i32 topology;
  std::string ip;
  std::optional<std::string> metric;
  std::function<void(StrictNetwork&)> setup;
  std::string expected;
};

void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

class StrictHop : public testing::TestWithParam<StrictCase> {};

void same(StrictNetwork&) {}
// Each setup replaces the whole network with a new construction rather than editing the default
// one.
void no_te(StrictNetwork& n) { n = StrictNetwork(true); }
void l2_first(StrictNetwork& n) { n = StrictNetwork(false, false); }
void red_peer_for_hop(StrictNetwork& n) {
  n = StrictNetwork(true);
  n.epe.configured_egress_nodes["1.1.1.3"] = {red_peer("10.7.7.8"), red_peer("10.7.7.7")};
}
void red_peer_elsewhere(StrictNetwork& n) {
  n = StrictNetwork(true);
  n.epe.configured_egress_nodes["1.1.1.3"] = {red_peer("10.7.7.8")};
}

TEST_P(StrictHop, FindsTheLink) {
  const StrictCase& c = GetParam();
  StrictNetwork net;
  c.setup(net);
  CandidatePath cp = explicit_path({});
  cp.metric = c.metric;
  // Every case excludes "red", which matters only when a red configured peer is present.
  cp.exclude_affinity_list = std::vector<std::string>{"red"};
  // OSPF cases run in area_0 and the rest at level l2, since the level text depends on the
  // protocol.
  const std::string level = c.protocol == "ospf" ? "area_0" : "l2";
  testing::internal::CaptureStdout();
  auto r = process_strict_ep_index(c.node, c.protocol, c.topology, level, c.ip, net.db, net.epe,
                                   net.mt_nodes, cp);
  // No strict case is expected to print anything.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(describe(r), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictHop,
    testing::Values(
        StrictCase{"IgpMetric", "X", "isis", 1, "10.7.7.7", std::nullopt, same,
                   "X/l2@t1 -> Y/l2@t1 isis [E][L2]X>Y label=- bgp=0 epe=0"},
        StrictCase{"TeFallsThroughToOtherTopology", "X", "isis", 1, "10.7.7.7", "te", same,
                   "X2/l2@t1 -> Y2/l2@t2 isis [E][L2]X2>Y2 label=- bgp=0 epe=0"},
        StrictCase{"TeFallsThroughToEgress", "X", "isis", 1, "10.7.7.7", "te", no_te,
                   "1.1.1.3/l2@t1 -> 9.9.9.9/@t0 bgp 1.1.1.3>9.9.9.9 label=60000 bgp=0 epe=1"},
        StrictCase{"ConfiguredPeerRefuses", "X", "isis", 1, "10.7.7.7", "te", red_peer_for_hop,
                   "absent"},
        StrictCase{"PeerOfOtherAddressIgnored", "X", "isis", 1, "10.7.7.7", "te",
                   red_peer_elsewhere,
                   "1.1.1.3/l2@t1 -> 9.9.9.9/@t0 bgp 1.1.1.3>9.9.9.9 label=60000 bgp=0 epe=1"},
        StrictCase{"LabeledUnicastRoute", "X", "isis", 1, "10.4.4.4", std::nullopt, same,
                   "1.1.1.3/l2@t1 -> 9.9.9.4/@t0 bgp lu:10.4.4.4 label=60004 bgp=0 epe=1"},
        StrictCase{"HopCountWithoutAttributes", "X", "isis", 1, "10.6.6.6", "hop-count", same,
                   "X/l2@t1 -> W/l2@t1 isis [E][L2]X>W label=- bgp=0 epe=0"},
        StrictCase{"IgpWithoutAttributes", "X", "isis", 1, "10.6.6.6", std::nullopt, same,
                   "absent"},
        // Z is in no level table: the search ends although topology 2 has the address.
        StrictCase{"FarEndWithoutLevel", "X", "isis", 1, "10.8.8.8", std::nullopt, same, "absent"},
        StrictCase{"L1AdjacencyPassedOverL1First", "S", "isis", 1, "10.9.9.9", std::nullopt, same,
                   "S/l2@t1 -> T/l1_l2@t1 isis [E][L2]S>T label=- bgp=0 epe=0"},
        StrictCase{"L1AdjacencyPassedOverL2First", "S", "isis", 1, "10.9.9.9", std::nullopt,
                   l2_first, "S/l2@t1 -> T/l1_l2@t1 isis [E][L2]S>T label=- bgp=0 epe=0"},
        StrictCase{"OspfLanThroughPseudonode", "R1", "ospf", 5, "10.5.0.2", std::nullopt, same,
                   "R1/area_0@t5 -> R2/area_0@t5 ospf [E][L2]R9d10.5.0.9>R2 label=- bgp=0 epe=0"},
        // The pseudonode's links are matched by their IPv4 address only.
        StrictCase{"OspfLanIpv6", "R1", "ospf", 5, "2001:db8::2", std::nullopt, same, "absent"},
        StrictCase{"FromBgpRouterIntoItsIgp", "1.1.1.3", "bgp", 0, "10.7.7.7", std::nullopt, same,
                   "1.1.1.3/l2@t0 -> Y/l2@t1 isis [E][L2]X>Y label=- bgp=1 epe=0"},
        // From a BGP router the other topologies are not searched, only its egress peerings.
        StrictCase{"FromBgpRouterToEgress", "1.1.1.3", "bgp", 0, "10.7.7.7", "te", same,
                   "1.1.1.3/l2@t0 -> 9.9.9.9/@t0 bgp 1.1.1.3>9.9.9.9 label=60000 bgp=1 epe=1"},
        StrictCase{"Nowhere", "X", "isis", 1, "10.1.1.1", std::nullopt, same, "absent"}),
    [](const testing::TestParamInfo<StrictCase>& p) { return p.param.name; });

// The endpoint type joins the link kind with the family: bgp_ls_ or bgp_lu_ followed by exactly
// "ipv4" or "ipv6". Any other family text, including "IPv4" and "", and any IGP link give no
// endpoint.
TEST(CreateEpeEndpoint, ByLinkAndFamily) {
  StrictNetwork net;
  StrictEpResult ls;
  ls.link = net.epe.ls_links["1.1.1.3"].front();
  StrictEpResult lu;
  lu.link = net.epe.lu_links["1.1.1.3"].front();
  StrictEpResult igp;
  // An IS-IS link from topology 1, included to show that a non-EPE link gives no endpoint.
  igp.link = net.db[1].isis_links["X"].front();

  struct Row {
    const StrictEpResult* result;
    std::string af;
    std::optional<std::string> type;
  };
  for (const Row& row : {Row{&ls, "ipv4", "bgp_ls_ipv4"}, Row{&ls, "ipv6", "bgp_ls_ipv6"},
                         Row{&lu, "ipv4", "bgp_lu_ipv4"}, Row{&lu, "ipv6", "bgp_lu_ipv6"},
                         Row{&ls, "IPv4", std::nullopt}, Row{&lu, "", std::nullopt},
                         Row{&igp, "ipv4", std::nullopt}}) {
    auto e = create_epe_endpoint(*row.result, row.af);
    ASSERT_EQ(e.has_value(), row.type.has_value()) << row.af;
    if (!e) continue;
    EXPECT_EQ(e->endpoint_type, *row.type);
    // Only the field matching the link kind is set, and it equals the link taken from the store.
    EXPECT_EQ(e->bgp_ls_link.has_value(), row.result == &ls);
    EXPECT_EQ(e->bgp_lu_link.has_value(), row.result == &lu);
    if (e->bgp_ls_link) {
      EXPECT_EQ(*e->bgp_ls_link, std::get<BgpLsLink>(ls.link));
    }
    if (e->bgp_lu_link) {
      EXPECT_EQ(*e->bgp_lu_link, std::get<BgpLuLink>(lu.link));
    }
  }
}

}  // namespace
