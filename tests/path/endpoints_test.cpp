/*
 * Tests `get_endpoint_list_by_ip`, `resolve_null_endpoints` and `ReachabilityMemo` against a
 * fixture that holds an IS-IS map as topology 1, an OSPF map as topology 2 and an EPE store of
 * BGP-LS links, BGP-LU routes and configured egress peers. Each test builds a fresh `Fixture` and
 * runs table-driven cases that compare whole endpoint lists with `EXPECT_EQ`, so the order of
 * candidates is part of every expectation. Small builders fill in nodes, peer SIDs, links, routes,
 * peers, candidate paths and the expected `EndpointDict` values. The memo tests check that
 * memoised reachability answers match separate `check_if_shortest_path_possible` calls.
 */
#include "path/endpoints.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "path/endpoints_reachability.h"
#include "path/spf.h"
#include "support/builders.h"

namespace {

using namespace qv;

// Without an IS-IS area the node gets no BGP-LS attribute block at all; `D` is built this way, and
// it is found as a level-2 node.
Node area_node(std::optional<std::string> isis_area = {},
               std::optional<std::string> ospf_area = {}) {
  Node n;
  n.ospf_area_id = std::move(ospf_area);
  if (isis_area) {
    // The block is created first because `isis_area_id` lives inside it, and writing through `->`
    // to an empty optional would be undefined.
    n.bgp_ls_attributes = NodeBgpLsAttributes{};
    n.bgp_ls_attributes->isis_area_id = isis_area;
  }
  return n;
}

using test::connect;
using test::link;
using test::prefix;

// Of the SIDs the fixture builds, only those typed `peer_node` with `value` true appear in
// expected results. Labels 100 (value false), 150 (`peer_adj`) and 310 (`peer_set`) never do.
PeerSid peer_sid(const std::string& type, bool value, i32 label) {
  PeerSid s;
  s.peer_type = type;
  s.peer_flags.value = value;
  s.peer_sid = label;
  return s;
}

BgpLsLink ls_link(std::optional<std::string> v4_neighbor, std::optional<std::string> v4_local,
                  std::optional<std::vector<PeerSid>> sids) {
  BgpLsLink l;
  l.ipv4_neighbor_address = std::move(v4_neighbor);
  l.ipv4_interface_address = std::move(v4_local);
  if (sids) l.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::move(sids)};
  return l;
}

BgpLuLink lu_route(const std::string& prefix_text, std::vector<i32> labels) {
  BgpLuLink r;
  r.prefix = prefix_text;
  r.label_stack = std::move(labels);
  return r;
}

// Eight unreserved-bandwidth entries of 1000 each, so the bandwidth of 10 in the null-endpoint
// cases fits every peer.
ConfiguredEgressPeer configured_peer(const std::string& remote, std::vector<std::string> names) {
  ConfiguredEgressPeer p;
  p.remote_ip = remote;
  p.affinity_names = std::move(names);
  p.unreserved_bandwidth = std::vector<i64>(8, 1000);
  return p;
}

// IS-IS topology 1, level 1 areas 49.1 and 49.2:
//   H, A, C, F in 49.1 (C isolated), B and K in 49.2, E level-1-2 listed in both tables, G and L2
//   level-1-2 only, D level 2 only. Links H-A 10, H-E 5, H-F 1, H-B 1, and H-C 1 in
//   multi-topology 2 only.
// OSPF topology 2: R1, R2 and ABR in area 0.0.0.1, R3 in 0.0.0.2, ABR and Z in area 0.
struct Fixture {
  // Keyed by topology id. `db[1]` holds the IS-IS map and `db[2]` the OSPF map; any other id, such
  // as 9 or 7 in the cases, is absent.
  TopologyDatabase db;
  // Keyed by egress router address. These addresses become IGP node ids through
  // `isis_rid_sysid_mappings`.
  EpeTopology epe;

  Fixture() {
    Topology& t = db[1];
    // `E` is put into both the l1 and l1_l2 tables. The expected level for `E` is `l1_l2`, so that
    // table takes precedence.
    for (const char* id : {"H", "A", "C", "E", "F"}) t.isis_l1_nodes[id] = area_node("49.1");
    for (const char* id : {"B", "K"}) t.isis_l1_nodes[id] = area_node("49.2");
    for (const char* id : {"E", "G", "L2"}) t.isis_l1_l2_nodes[id] = area_node("49.1");
    t.isis_l2_nodes["D"] = area_node();
    connect(t.isis_links, "H", "A", 10);
    connect(t.isis_links, "H", "E", 5);
    connect(t.isis_links, "H", "F", 1);
    connect(t.isis_links, "H", "B", 1);
    // Only multi-topology 2 reaches C.
    for (IgpLink& l : {std::ref(t.isis_links["H"].emplace_back(link("H", "C", 1))),
                       std::ref(t.isis_links["C"].emplace_back(link("C", "H", 1)))}) {
      // The braced list holds `std::reference_wrapper`s, which bind to `IgpLink&`. The id is
      // therefore set on the links stored in the table, so `C` can be reached only when
      // multi-topology 2 is asked for.
      l.multi_topology_id = 2;
    }
    auto& px = t.isis_prefixes;
    px["10.0.0.1"] = {prefix("H", 1)};
    px["10.0.0.2"] = {prefix("A", 2)};
    px["10.0.0.3"] = {prefix("B", 3)};
    px["10.0.0.4"] = {prefix("C", 4)};
    px["10.0.0.5"] = {prefix("D", 5)};
    px["10.0.0.6"] = {prefix("E", 6)};
    px["10.0.0.7"] = {prefix("G", 7)};
    px["10.0.0.8"] = {prefix("F", 8)};
    // Anycast: `A` (level 1, same area), `D` (level 2) and `C` (unreachable without multi-topology
    // 2). The expected list keeps `A` then `D` and drops `C`.
    px["10.0.0.9"] = {prefix("A", 9), prefix("D", 9), prefix("C", 9)};
    // SID 0 here and no attributes on the next line are refused for SR paths. RSVP-TE paths accept
    // both and report prefix SID 0.
    px["10.0.0.10"] = {prefix("A", 0)};
    px["10.0.0.11"] = {prefix("A", std::nullopt)};
    px["10.0.0.12"] = {prefix("A", 12, 2)};
    // `X` is in no node table, so no candidate can come from it.
    px["10.0.0.13"] = {prefix("X", 13)};
    px["10.0.0.14"] = {prefix("L2", 14)};
    px["10.0.0.15"] = {prefix("K", 15)};
    px["10.0.0.16"] = {prefix("D", 16, 2)};
    px["2001:db8::2"] = {prefix("A", 22)};
    px["2001:db8::7"] = {prefix("G", 77)};
    t.isis_rid_sysid_mappings = {
        {"192.0.2.7", "G"}, {"192.0.2.8", "F"}, {"192.0.2.9", "K"}, {"192.0.2.10", "A"}};

    Topology& o = db[2];
    for (const char* id : {"R1", "R2", "ABR"}) {
      o.ospf_area_non_0_nodes[id] = area_node({}, "0.0.0.1");
    }
    o.ospf_area_non_0_nodes["R3"] = area_node({}, "0.0.0.2");
    o.ospf_abr_nodes["ABR"] = area_node({}, "0.0.0.0");
    o.ospf_area_0_nodes["ABR"] = area_node({}, "0.0.0.0");
    o.ospf_area_0_nodes["Z"] = area_node({}, "0.0.0.0");
    connect(o.ospf_links, "R1", "R2", 1);
    connect(o.ospf_links, "R1", "ABR", 1);
    o.ospf_prefixes["10.1.0.2"] = {prefix("R2", 2)};
    o.ospf_prefixes["10.1.0.3"] = {prefix("R3", 3)};
    o.ospf_prefixes["10.1.0.4"] = {prefix("ABR", 4)};
    o.ospf_prefixes["10.1.0.5"] = {prefix("Z", 5)};

    // Egress routers: G (192.0.2.7, level 1-2), F (192.0.2.8, level 1, area 49.1), K (192.0.2.9,
    // level 1, area 49.2).
    epe.ls_links["192.0.2.7"] = {
        ls_link("203.0.113.1", "203.0.113.0",
                std::vector{peer_sid("peer_node", false, 100), peer_sid("peer_node", true, 200)}),
        ls_link("203.0.113.1", std::nullopt,
                std::vector{peer_sid("peer_adj", true, 150), peer_sid("peer_node", true, 201)}),
        ls_link("203.0.113.2", std::nullopt, std::vector{peer_sid("peer_node", true, 300)}),
        ls_link("203.0.113.1", std::nullopt, std::nullopt),
        ls_link("203.0.113.1", std::nullopt, std::vector{peer_sid("peer_set", true, 310)}),
        ls_link("10.0.0.3", std::nullopt, std::vector{peer_sid("peer_node", true, 320)}),
    };
    // This link carries only IPv6 addresses, so it answers just the `::` null address. Its
    // candidate takes prefix SID 77 from G's IPv6 prefix `2001:db8::7`.
    BgpLsLink v6 =
        ls_link(std::nullopt, std::nullopt, std::vector{peer_sid("peer_node", true, 600)});
    v6.ipv6_neighbor_address = "2001:db8:ff::1";
    v6.ipv6_interface_address = "2001:db8:ff::";
    epe.ls_links["192.0.2.7"].push_back(v6);
    epe.ls_links["192.0.2.8"] = {
        ls_link("203.0.113.1", std::nullopt, std::vector{peer_sid("peer_node", true, 400)})};
    epe.ls_links["192.0.2.9"] = {
        ls_link("203.0.113.1", std::nullopt, std::vector{peer_sid("peer_node", true, 410)})};
    epe.lu_links["192.0.2.7"] = {lu_route("203.0.113.1", {500}), lu_route("203.0.113.1/32", {501}),
                                 lu_route("203.0.113.1", {502, 503}), lu_route("203.0.113.2", {})};
    epe.configured_egress_nodes["192.0.2.7"] = {
        configured_peer("203.0.113.1", {"red"}),
        configured_peer("2001:db8:ff::1", {"red"}),
        configured_peer("203.0.113.2", {"red"}),
        configured_peer("203.0.113.1", {"blue"}),
    };
    // A configured router without egress links or routes.
    epe.configured_egress_nodes["192.0.2.10"] = {configured_peer("203.0.113.1", {"red"})};
  }
};

// Only the setup priority is set; every other constraint keeps its default.
CandidatePath plain_cp() {
  CandidatePath cp;
  cp.setup_priority = 0;
  return cp;
}

CandidatePath rsvp_cp() {
  CandidatePath cp = plain_cp();
  cp.rsvp_te = true;
  return cp;
}

// The egress fields stay default. `mt_id` defaults to none and `af` to `ipv4`.
EndpointDict node_ep(const std::string& id, i32 sid, const std::string& level,
                     const std::string& protocol = "isis", i32 topology = 1,
                     std::optional<i32> mt = {}, const std::string& af = "ipv4") {
  EndpointDict e;
  e.endpoint = id;
  e.prefix_sid = sid;
  e.af = af;
  e.link_type = "node";
  e.protocol = protocol;
  e.topology_id = topology;
  e.level = level;
  e.mt_id = mt;
  return e;
}

// `endpoint` and `prefix_sid` describe the egress node's IGP identity; `egress_node` is its router
// address, and `epe_label` is the peer SID or BGP-LU label.
EndpointDict egress_ep(const std::string& node, i32 sid, const std::string& level,
                       const std::string& egress, std::optional<std::string> local,
                       const std::string& peer, i32 label, const std::string& af = "ipv4") {
  EndpointDict e;
  e.endpoint = node;
  e.prefix_sid = sid;
  e.af = af;
  e.link_type = "egress_peer";
  e.protocol = "isis";
  e.topology_id = 1;
  e.level = level;
  e.egress_node = egress;
  e.egress_local_ip = std::move(local);
  e.egress_peer = peer;
  e.epe_label = label;
  return e;
}

// The same headend node `H` seen as a level-1 or a level-2 headend, which changes which area
// checks apply.
const HeadendStruct kL1{"H", "isis", "l1"};
const HeadendStruct kL2{"H", "isis", "l2"};

struct EndpointCase {
  const char* name;
  HeadendStruct headend;
  i32 topology_id;
  std::string ip;
  CandidatePath cp;
  std::vector<EndpointDict> expected;
};

TEST(EndpointListByIp, NodeAndEgressCandidates) {
  Fixture f;
  const CandidatePath exclude_red = [] {
    CandidatePath cp = plain_cp();
    cp.exclude_affinity_list = std::vector<std::string>{"red"};
    return cp;
  }();
  // Order is two BGP-LS links (200, 201) followed by the BGP-LU route (500), all from `G`.
  const std::vector<EndpointDict> g_towards_peer = {
      egress_ep("G", 7, "l1_l2", "192.0.2.7", "203.0.113.0", "203.0.113.1", 200),
      egress_ep("G", 7, "l1_l2", "192.0.2.7", std::nullopt, "203.0.113.1", 201),
      egress_ep("G", 7, "l1_l2", "192.0.2.7", std::nullopt, "203.0.113.1", 500),
  };
  const std::vector<EndpointCase> cases = {
      {"level-1 node in the headend's area",
       kL1,
       1,
       "10.0.0.2",
       plain_cp(),
       {node_ep("A", 2, "l1")}},
      {"headend's own address", kL1, 1, "10.0.0.1", plain_cp(), {node_ep("H", 1, "l1")}},
      {"level-1 node in another area", kL1, 1, "10.0.0.3", plain_cp(), {}},
      {"level-1 node that cannot be reached", kL1, 1, "10.0.0.4", plain_cp(), {}},
      {"level-2 node needs no check", kL1, 1, "10.0.0.5", plain_cp(), {node_ep("D", 5, "l2")}},
      {"node in both l1_l2 and l1 tables",
       kL1,
       1,
       "10.0.0.6",
       plain_cp(),
       {node_ep("E", 6, "l1_l2")}},
      {"l1_l2-only node from a level-1 headend fails the area check",
       kL1,
       1,
       "10.0.0.14",
       plain_cp(),
       {}},
      {"l1_l2-only node from a level-2 headend needs no check",
       kL2,
       1,
       "10.0.0.14",
       plain_cp(),
       {node_ep("L2", 14, "l1_l2")}},
      {"anycast prefix in list order, unusable originators left out",
       kL1,
       1,
       "10.0.0.9",
       plain_cp(),
       {node_ep("A", 9, "l1"), node_ep("D", 9, "l2")}},
      {"prefix SID 0 is unusable", kL1, 1, "10.0.0.10", plain_cp(), {}},
      {"prefix without attributes", kL1, 1, "10.0.0.11", plain_cp(), {}},
      {"multi-topology prefix checked in its topology", kL1, 1, "10.0.0.12", plain_cp(), {}},
      {"multi-topology id carried",
       kL1,
       1,
       "10.0.0.16",
       plain_cp(),
       {node_ep("D", 16, "l2", "isis", 1, 2)}},
      {"originator in no node table", kL1, 1, "10.0.0.13", plain_cp(), {}},
      {"IPv6 address",
       kL1,
       1,
       "2001:db8::2",
       plain_cp(),
       {node_ep("A", 22, "l1", "isis", 1, {}, "ipv6")}},
      {"unknown topology", kL1, 9, "10.0.0.2", plain_cp(), {}},
      {"OSPF non-backbone node in the headend's area",
       {"R1", "ospf", "area_non_0"},
       2,
       "10.1.0.2",
       plain_cp(),
       {node_ep("R2", 2, "area_non_0", "ospf", 2)}},
      {"OSPF node of another area", {"R1", "ospf", "area_non_0"}, 2, "10.1.0.3", plain_cp(), {}},
      {"OSPF ABR found in the abr table",
       {"R1", "ospf", "area_non_0"},
       2,
       "10.1.0.4",
       plain_cp(),
       {node_ep("ABR", 4, "abr", "ospf", 2)}},
      {"OSPF backbone node needs no check",
       {"R1", "ospf", "area_non_0"},
       2,
       "10.1.0.5",
       plain_cp(),
       {node_ep("Z", 5, "area_0", "ospf", 2)}},
      {"RSVP-TE takes a prefix SID of 0", kL1, 1, "10.0.0.10", rsvp_cp(), {node_ep("A", 0, "l1")}},
      {"RSVP-TE takes a prefix without attributes",
       kL1,
       1,
       "10.0.0.11",
       rsvp_cp(),
       {node_ep("A", 0, "l1")}},
      {"RSVP-TE refuses IPv6", kL1, 1, "2001:db8::2", rsvp_cp(), {}},
      {"RSVP-TE refuses the null address", kL2, 1, "0.0.0.0", rsvp_cp(), {}},
      {"RSVP-TE refuses egress peers", kL2, 1, "203.0.113.1", rsvp_cp(), {}},
      {"egress peers: BGP-LS links in order, then BGP-LU routes", kL2, 1, "203.0.113.1", plain_cp(),
       g_towards_peer},
      {"a failing configured peer removes its router's candidates, not the others'",
       kL1,
       1,
       "203.0.113.1",
       exclude_red,
       {egress_ep("F", 8, "l1", "192.0.2.8", std::nullopt, "203.0.113.1", 400)}},
      {"configured peer towards the address fails its constraints",
       kL2,
       1,
       "203.0.113.1",
       exclude_red,
       {}},
      {"an advertised address never resolves to egress peers", kL2, 1, "10.0.0.3", plain_cp(), {}},
  };
  // The case name is streamed so that a failing comparison identifies its row.
  for (const EndpointCase& c : cases) {
    EXPECT_EQ(get_endpoint_list_by_ip(c.headend, c.topology_id, c.ip, f.db, f.epe, c.cp),
              c.expected)
        << c.name;
  }
}

// A missing headend or a missing address gives an empty list rather than an error.
TEST(EndpointListByIp, AbsentHeadendOrAddress) {
  Fixture f;
  EXPECT_TRUE(
      get_endpoint_list_by_ip(std::nullopt, 1, std::string("10.0.0.2"), f.db, f.epe, plain_cp())
          .empty());
  EXPECT_TRUE(get_endpoint_list_by_ip(kL1, 1, std::nullopt, f.db, f.epe, plain_cp()).empty());
}

TEST(EndpointListByIp, EmptyEpeStoreGivesNodeCandidatesOnly) {
  Fixture f;
  EXPECT_TRUE(
      get_endpoint_list_by_ip(kL2, 1, std::string("203.0.113.1"), f.db, EpeTopology{}, plain_cp())
          .empty());
}

TEST(ResolveNullEndpoints, ConfiguredPeersOfTheFamily) {
  Fixture f;
  CandidatePath by_affinity = plain_cp();
  // Include-any red with bandwidth 0 selects only peers carrying red.
  by_affinity.bandwidth = 0;
  by_affinity.include_constraint = "any";
  by_affinity.include_affinity_list = std::vector<std::string>{"red"};
  CandidatePath by_bandwidth = plain_cp();
  by_bandwidth.bandwidth = 10;
  // Bandwidth 0 and an empty include list give nothing to select peers by; that case expects an
  // empty list.
  CandidatePath nothing_to_choose_by = plain_cp();
  nothing_to_choose_by.bandwidth = 0;
  nothing_to_choose_by.include_affinity_list = std::vector<std::string>{};

  // Peer 203.0.113.1 over two links and one route, then 203.0.113.2 over one link; a route
  // carries the headend's level word, a link the egress node's.
  const std::vector<EndpointDict> ipv4_red = {
      egress_ep("G", 7, "l1_l2", "192.0.2.7", "203.0.113.0", "203.0.113.1", 200),
      egress_ep("G", 7, "l1_l2", "192.0.2.7", std::nullopt, "203.0.113.1", 201),
      egress_ep("G", 7, "l2", "192.0.2.7", std::nullopt, "203.0.113.1", 500),
      egress_ep("G", 7, "l1_l2", "192.0.2.7", std::nullopt, "203.0.113.2", 300),
  };
  // Without affinities the blue peer towards 203.0.113.1 matches the same links again.
  std::vector<EndpointDict> ipv4_all = ipv4_red;
  ipv4_all.insert(ipv4_all.end(), ipv4_red.begin(), ipv4_red.begin() + 3);
  const std::vector<EndpointDict> ipv6 = {
      egress_ep("G", 77, "l1_l2", "192.0.2.7", "2001:db8:ff::", "2001:db8:ff::1", 600, "ipv6")};

  struct NullCase {
    const char* name;
    HeadendStruct headend;
    std::string ip;
    CandidatePath cp;
    std::vector<EndpointDict> expected;
  };
  const std::vector<NullCase> cases = {
      {"include affinity with bandwidth 0", kL2, "0.0.0.0", by_affinity, ipv4_red},
      {"bandwidth alone", kL2, "0.0.0.0", by_bandwidth, ipv4_all},
      {"IPv6 peers only for ::", kL2, "::", by_affinity, ipv6},
      {"neither bandwidth nor include affinity", kL2, "0.0.0.0", nothing_to_choose_by, {}},
      {"egress node outside the headend's area", kL1, "0.0.0.0", by_affinity, {}},
  };
  for (const NullCase& c : cases) {
    // Both calls are checked so that the null-address path through `get_endpoint_list_by_ip`
    // agrees with calling `resolve_null_endpoints` directly.
    EXPECT_EQ(resolve_null_endpoints(c.headend, 1, c.ip, f.db, f.epe, c.cp), c.expected) << c.name;
    EXPECT_EQ(get_endpoint_list_by_ip(c.headend, 1, c.ip, f.db, f.epe, c.cp), c.expected) << c.name;
  }
}

TEST(ReachabilityMemo, SameAnswersAsSeparateRuns) {
  Fixture f;
  ReachabilityMemo memo;
  // `X` is in no node table; comparing it and every ordered pair checks that the memo agrees on
  // misses as well as hits.
  const std::vector<std::string> isis = {"H", "A", "B", "C", "D", "E", "G", "X"};
  const std::vector<std::string> ospf = {"R1", "R2", "R3", "ABR", "Z"};
  auto compare = [&](const std::vector<std::string>& ids, const std::string& protocol,
                     const std::vector<std::string>& levels, i32 topology) {
    for (const std::string& level : levels) {
      for (std::optional<i32> mt :
           {std::optional<i32>{}, std::optional<i32>{0}, std::optional<i32>{2}}) {
        std::optional<u32> unsigned_mt;
        // The memo takes a signed multi-topology id and the direct call an unsigned one, so each
        // value is converted before comparing.
        if (mt) unsigned_mt = static_cast<u32>(*mt);
        for (const std::string& a : ids) {
          for (const std::string& b : ids) {
            EXPECT_EQ(memo.check_if_shortest_path_possible(a, b, protocol, level, "ipv4", mt,
                                                           topology, f.db),
                      check_if_shortest_path_possible(a, b, protocol, level, "ipv4", unsigned_mt,
                                                      topology, f.db))
                << a << " to " << b << " in " << level;
          }
        }
      }
    }
  };
  compare(isis, "isis", {"l1", "l2", "l1_l2"}, 1);
  compare(ospf, "ospf", {"area_0", "area_non_0", "abr"}, 2);
  // Topology 7 is absent from the database, so both paths must agree on an unknown topology.
  compare(isis, "isis", {"l1"}, 7);
}

TEST(ReachabilityMemo, OneRunPerSourceAndDomainForManyCandidates) {
  Fixture f;
  Topology& t = f.db[1];
  std::vector<IgpPrefix> anycast;
  // `A`, `E` and `F` are level-1 nodes in area 49.1, and `H` is the headend itself. All four pass,
  // so four candidates are expected.
  for (const char* id : {"A", "E", "F", "H"}) anycast.push_back(prefix(id, 50));
  t.isis_prefixes["10.0.0.50"] = anycast;

  ReachabilityMemo memo;
  const auto first =
      get_endpoint_list_by_ip(kL1, 1, std::string("10.0.0.50"), f.db, f.epe, plain_cp());
  EXPECT_EQ(first.size(), 4u);
  EXPECT_EQ(memo.runs(), 1u);
  // Another address from the same headend in the same domain reuses the run.
  EXPECT_EQ(get_endpoint_list_by_ip(kL1, 1, std::string("10.0.0.2"), f.db, f.epe, plain_cp()),
            std::vector<EndpointDict>{node_ep("A", 2, "l1")});
  EXPECT_EQ(memo.runs(), 1u);
}

}  // namespace
