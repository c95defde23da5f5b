/*
 * Checks the adjacency SID lookups for IS-IS and OSPF links, both point-to-point and LAN, along
 * with get_adj_sid, which finds a link by router id and route key in a topology database. It also
 * covers the neighbour-address and SRLG readers. The flag, SID and LAN SID helpers build entries
 * in list order, and the two fixture links mix the V, L and address-family flags so that each case
 * shows which entry the lookup picks. A non-global lookup takes a SID with V and L both set, and a
 * global one takes a SID with both clear. IS-IS also matches the family flag, while OSPF ignores
 * it.
 */
#include "path/link_lookups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "path/sid_lookups.h"

namespace {

using qv::AdjFlags;
using qv::AdjSid;
using qv::AdjSidSubObject;
using qv::i32;
using qv::IgpLink;
using qv::LanAdjSid;

// The value, local and address-family flags of an adjacency SID. An absent family flag differs
// from false.
AdjFlags flags(bool v, bool l, std::optional<bool> f) {
  AdjFlags a;
  a.value = v;
  a.local = l;
  a.af = f;
  return a;
}

AdjSid adj(i32 sid, AdjFlags f) {
  AdjSid a;
  a.adj_sid = sid;
  a.adj_flags = f;
  return a;
}

LanAdjSid lan(std::string neighbor, i32 sid, AdjFlags f) {
  LanAdjSid a;
  a.neighbor_router_id = std::move(neighbor);
  a.lan_adj_sid = sid;
  a.adj_flags = f;
  return a;
}

// Point-to-point SIDs in list order: mixed V/L entries first, so only the flag rules pick.
IgpLink p2p_link() {
  IgpLink l;
  l.route_key = "p2p";
  l.ipv4_interface_address = "192.0.2.1";
  l.ipv4_neighbor_address = "192.0.2.2";
  // The IPv6 cases then report "::" for both ends, not just the remote one.
  l.ipv6_interface_address = "2001:db8::1";  // no IPv6 neighbour address
  l.bgp_ls_attributes.emplace();
  l.bgp_ls_attributes->adj_sids = std::vector<AdjSid>{
      adj(100, flags(true, false, false)),  // V without L: never
      adj(101, flags(false, true, false)),  // L without V: never
      adj(102, flags(true, true, std::nullopt)), adj(103, flags(true, true, false)),
      adj(104, flags(true, true, true)),         adj(200, flags(false, false, false)),
      adj(201, flags(false, false, true)),
  };
  return l;
}

TEST(AdjacencySid, IsisPointToPoint) {
  const IgpLink l = p2p_link();
  using A = AdjSidSubObject;
  struct Case {
    std::string af;
    bool global;
    std::optional<A> expected;
  };
  const Case cases[] = {
      {"ipv4", false, A{"ipv4", 103, "192.0.2.1", "192.0.2.2"}},
      {"ipv4", true, A{"ipv4", 200, "192.0.2.1", "192.0.2.2"}},
      // IPv6 neighbour address missing: both ends default.
      {"ipv6", false, A{"ipv6", 104, "::", "::"}},
      {"ipv6", true, A{"ipv6", 201, "::", "::"}},
      {"IPv4", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::get_isis_adj_sid(l, c.af, c.global), c.expected) << c.af << " " << c.global;
  }

  IgpLink half = p2p_link();
  half.ipv4_neighbor_address.reset();
  EXPECT_EQ(qv::get_isis_adj_sid(half, "ipv4", false), (A{"ipv4", 103, "0.0.0.0", "0.0.0.0"}));

  IgpLink bare = p2p_link();
  bare.bgp_ls_attributes->adj_sids.reset();
  // Both a missing SID list and missing BGP-LS attributes give no SID.
  EXPECT_EQ(qv::get_isis_adj_sid(bare, "ipv4", false), std::nullopt);
  bare.bgp_ls_attributes.reset();
  EXPECT_EQ(qv::get_isis_adj_sid(bare, "ipv4", false), std::nullopt);
}

TEST(AdjacencySid, OspfPointToPointIgnoresTheFamilyFlag) {
  const IgpLink l = p2p_link();
  EXPECT_EQ(qv::get_ospf_adj_sid(l, false),
            (AdjSidSubObject{"ipv4", 102, "192.0.2.1", "192.0.2.2"}));
  // The result's family is always "ipv4" for these OSPF lookups.
  EXPECT_EQ(qv::get_ospf_adj_sid(l, true),
            (AdjSidSubObject{"ipv4", 200, "192.0.2.1", "192.0.2.2"}));
}

IgpLink lan_link() {
  IgpLink l;
  l.route_key = "lan";
  l.ipv4_interface_address = "198.51.100.1";
  l.ipv4_neighbor_address = "198.51.100.9";  // never used for a LAN SID
  l.bgp_ls_attributes.emplace();
  // 301 has V without L, so a non-global lookup passes over it to 302. The global IPv6 lookup
  // takes 304, whose V and L are clear and whose family flag is set.
  l.bgp_ls_attributes->lan_adj_sids = std::vector<LanAdjSid>{
      lan("0000.0000.000", 300, flags(true, true, false)),  // 13 characters: never
      lan("0000.0000.0002", 301, flags(true, false, false)),
      lan("0000.0000.0002.00", 302, flags(true, true, false)),
      lan("0000.0000.0003", 303, flags(true, true, false)),
      lan("0000.0000.0002", 304, flags(false, false, true)),
      lan("10.0.0.2", 305, flags(true, true, std::nullopt)),
  };
  return l;
}

TEST(AdjacencySid, IsisLanComparesFourteenCharacters) {
  const IgpLink l = lan_link();
  using A = AdjSidSubObject;
  struct Case {
    std::string neighbor;
    std::string af;
    bool global;
    std::optional<A> expected;
  };
  const Case cases[] = {
      {"0000.0000.0002", "ipv4", false, A{"ipv4", 302, "198.51.100.1", "0.0.0.0"}},
      {"0000.0000.0002.01", "ipv4", false, A{"ipv4", 302, "198.51.100.1", "0.0.0.0"}},
      {"0000.0000.0003-xyz", "ipv4", false, A{"ipv4", 303, "198.51.100.1", "0.0.0.0"}},
      {"0000.0000.0002", "ipv6", true, A{"ipv6", 304, "::", "::"}},
      {"0000.0000.0002", "ipv6", false, std::nullopt},
      {"0000.0000.000", "ipv4", false, std::nullopt},  // 13 characters
      {"0000.0000.0004", "ipv4", false, std::nullopt},
      {"0000.0000.0002", "IPV4", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::get_isis_lan_adj_sid(l, c.af, c.neighbor, c.global), c.expected)
        << c.neighbor << " " << c.af << " " << c.global;
  }
}

TEST(AdjacencySid, OspfLanComparesWholeIds) {
  IgpLink l = lan_link();
  EXPECT_EQ(qv::get_ospf_lan_adj_sid(l, "10.0.0.2", false),
            (AdjSidSubObject{"ipv4", 305, "198.51.100.1", "0.0.0.0"}));
  EXPECT_EQ(qv::get_ospf_lan_adj_sid(l, "10.0.0.2", true), std::nullopt);
  EXPECT_EQ(qv::get_ospf_lan_adj_sid(l, "10.0.0.20", false), std::nullopt);
  // The whole id is compared, so the short and long forms are different neighbours.
  EXPECT_EQ(qv::get_ospf_lan_adj_sid(l, "0000.0000.0002.00", false)->sid_value, 302);
  EXPECT_EQ(qv::get_ospf_lan_adj_sid(l, "0000.0000.0002", false), std::nullopt);
  l.ipv4_interface_address.reset();
  EXPECT_EQ(qv::get_ospf_lan_adj_sid(l, "10.0.0.2", false),
            (AdjSidSubObject{"ipv4", 305, "0.0.0.0", "0.0.0.0"}));
}

TEST(AdjacencySid, GetAdjSidPicksTheLinkAndTheKind) {
  IgpLink first = p2p_link();
  first.route_key = "k";
  IgpLink second = lan_link();
  second.route_key = "k";  // same key: the first link in list order is used
  IgpLink lan_only = lan_link();
  qv::Topology t;
  // Links are searched in list order by route key. lan_only has key "lan", so key "k" lands on
  // first (point-to-point) before second.
  t.isis_links["0000.0000.0001"] = {lan_only, first, second};
  t.ospf_links["10.0.0.1"] = {first};
  t.isis_links["0000.0000.0009"] = {};
  qv::TopologyDatabase db{{1, t}};
  using A = AdjSidSubObject;
  const std::string sys = "0000.0000.0001";
  EXPECT_EQ(qv::get_adj_sid(sys, "isis", "ipv4", std::string("k"), false, false, "", 1, db),
            (A{"ipv4", 103, "192.0.2.1", "192.0.2.2"}));
  // LAN flag on a link without LAN SIDs.
  EXPECT_EQ(
      qv::get_adj_sid(sys, "isis", "ipv4", std::string("k"), true, false, "0000.0000.0002", 1, db),
      std::nullopt);
  EXPECT_EQ(qv::get_adj_sid(sys, "isis", "ipv4", std::string("lan"), true, false, "0000.0000.0002",
                            1, db),
            (A{"ipv4", 302, "198.51.100.1", "0.0.0.0"}));
  // The fifth argument asks for a LAN SID and the sixth for a global one. OSPF returns family
  // "ipv4" even when "ipv6" is asked for.
  EXPECT_EQ(qv::get_adj_sid("10.0.0.1", "ospf", "ipv6", std::string("k"), false, true, "", 1, db),
            (A{"ipv4", 200, "192.0.2.1", "192.0.2.2"}));
  // Any protocol but "isis" reads the OSPF links.
  EXPECT_EQ(qv::get_adj_sid("10.0.0.1", "bgp", "ipv4", std::string("k"), false, false, "", 1, db),
            (A{"ipv4", 102, "192.0.2.1", "192.0.2.2"}));
  // No route key, an unknown key, a router with an empty link list and an absent topology all give
  // no SID.
  EXPECT_EQ(qv::get_adj_sid(sys, "isis", "ipv4", std::nullopt, false, false, "", 1, db),
            std::nullopt);
  EXPECT_EQ(qv::get_adj_sid(sys, "isis", "ipv4", std::string("x"), false, false, "", 1, db),
            std::nullopt);
  EXPECT_EQ(
      qv::get_adj_sid("0000.0000.0009", "isis", "ipv4", std::string("k"), false, false, "", 1, db),
      std::nullopt);
  EXPECT_EQ(qv::get_adj_sid(sys, "isis", "ipv4", std::string("k"), false, false, "", 2, db),
            std::nullopt);
}

TEST(LinkLookups, NeighborAddressAndSrlg) {
  IgpLink l = p2p_link();
  EXPECT_EQ(qv::get_neighbor_address(l, "ipv4"), "192.0.2.2");
  EXPECT_EQ(qv::get_neighbor_address(l, "ipv6"), std::nullopt);
  // The family name is matched case-sensitively.
  EXPECT_EQ(qv::get_neighbor_address(l, "IPv4"), std::nullopt);
  l.ipv6_neighbor_address = "2001:db8::2";
  EXPECT_EQ(qv::get_neighbor_address(l, "ipv6"), "2001:db8::2");

  EXPECT_EQ(qv::get_srlg(l), std::nullopt);
  l.bgp_ls_attributes->srlg = std::vector<qv::i64>{};
  // An empty SRLG list comes back as empty, not as absent. 5000000000 shows that values wider than
  // 32 bits are kept.
  EXPECT_EQ(qv::get_srlg(l), std::vector<qv::i64>{});
  l.bgp_ls_attributes->srlg = std::vector<qv::i64>{7, 5000000000};
  EXPECT_EQ(qv::get_srlg(l), (std::vector<qv::i64>{7, 5000000000}));
  l.bgp_ls_attributes.reset();
  EXPECT_EQ(qv::get_srlg(l), std::nullopt);
}

}  // namespace
