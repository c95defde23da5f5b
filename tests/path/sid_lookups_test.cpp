/*
 * Checks get_prefix_sid and get_anycast_sid against hand-built prefix tables, changing one flag or
 * one table shape at a time. node_sid builds an advertisement that passes both protocols' node-SID
 * tests, and each case spoils it in one way. db_with puts the IS-IS and OSPF tables under topology
 * 1, and answer builds the expected pair of sub-object and MT id. Every expectation goes through
 * both_ways, so the scanning answer and the answer given while an index cache exists must match
 * the same value, and each failure message names which of the two failed.
 */
#include "path/sid_lookups.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "path/topology_index.h"

namespace {

using qv::get_anycast_sid;
using qv::get_prefix_sid;
using qv::i32;
using qv::IgpPrefix;
using qv::PrefixAttributeFlags;
using qv::PrefixFlags;
using qv::PrefixSidSubObject;
using qv::PrefixTable;
using qv::Topology;
using qv::TopologyDatabase;

using PrefixAnswer = std::optional<std::pair<PrefixSidSubObject, std::optional<i32>>>;

// An advertisement that passes every flag test of both protocols for a node SID (N set, E clear;
// OSPF reads N from the attribute flags).
IgpPrefix node_sid(const std::string& node, i32 sid,
                   const std::function<void(PrefixFlags&)>& edit = {}) {
  // Fills only what the lookups read: the originating router, a Prefix SID with N set and R and M
  // present but clear, and attribute flags with N set for OSPF. P, L and E are not touched here.
  IgpPrefix p;
  p.igp_router_id = node;
  p.bgp_ls_attributes.emplace();
  auto& ps = p.bgp_ls_attributes->prefix_sid.emplace();
  ps.prefix_sid = sid;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  ps.prefix_flags.mapping_server = false;
  p.bgp_ls_attributes->prefix_attribute_flags = PrefixAttributeFlags{};
  p.bgp_ls_attributes->prefix_attribute_flags->node = true;
  // The edit runs last, so it overrides the flags set above. It reaches only the Prefix SID flags
  // and never the attribute flags.
  if (edit) edit(ps.prefix_flags);
  return p;
}

// N and E for both protocols at once.
IgpPrefix ne(const std::string& node, i32 sid, bool n, bool e) {
  // Both N flags are kept equal, so one case means the same advertisement to IS-IS, which reads N
  // from the Prefix SID flags, and to OSPF, which reads it from the attribute flags.
  IgpPrefix p = node_sid(node, sid, [&](PrefixFlags& f) {
    f.node = n;
    f.expnull = e;
  });
  p.bgp_ls_attributes->prefix_attribute_flags->node = n;
  return p;
}

// An advertisement of an anycast prefix: N clear.
IgpPrefix anycast(const std::string& node, i32 sid) { return ne(node, sid, false, false); }

// Only topology 1 exists, so a lookup for any other topology id finds nothing. The OSPF table
// defaults to empty.
TopologyDatabase db_with(PrefixTable isis, PrefixTable ospf = {}) {
  Topology t;
  t.isis_prefixes = std::move(isis);
  t.ospf_prefixes = std::move(ospf);
  return TopologyDatabase{{1, std::move(t)}};
}

// The expected result is the sub-object built from family word, SID and prefix, plus the MT id the
// lookup should report, which is none by default.
PrefixAnswer answer(const std::string& af, i32 sid, const std::string& prefix,
                    std::optional<i32> mt = std::nullopt) {
  return std::make_pair(PrefixSidSubObject{af, sid, prefix}, mt);
}

// Every lookup runs twice: scanning, and answering from an index.
template <class F>
void both_ways(F check) {
  // The first pass runs with no index cache alive. The second runs while a TopologyIndexCache
  // object exists in this scope. The label passed to check goes into every failure message, so the
  // two passes can be told apart.
  check("scan");
  qv::TopologyIndexCache cache;
  check("index");
}

TEST(PrefixSid, IsisFlagRules) {
  struct Case {
    const char* name;
    IgpPrefix adv;
    bool found;
  };
  // These two advertisements are broken above the flag level: one has no BGP-LS attributes at all,
  // the other has attributes but no Prefix SID. Both must be rejected without being read further.
  IgpPrefix no_attrs = node_sid("A", 5);
  no_attrs.bgp_ls_attributes.reset();
  IgpPrefix no_sid = node_sid("A", 5);
  no_sid.bgp_ls_attributes->prefix_sid.reset();
  // Read together, the cases show that IS-IS needs N present and set, R present and clear, and P
  // and L clear. It does not look at M or V.
  const Case cases[] = {
      {"all tests pass", node_sid("A", 5), true},
      {"P set", node_sid("A", 5, [](auto& f) { f.nophp = true; }), false},
      {"R absent", node_sid("A", 5, [](auto& f) { f.readvertisement.reset(); }), false},
      {"R set", node_sid("A", 5, [](auto& f) { f.readvertisement = true; }), false},
      {"L set", node_sid("A", 5, [](auto& f) { f.local = true; }), false},
      {"N absent", node_sid("A", 5, [](auto& f) { f.node.reset(); }), false},
      {"M absent is OSPF's business", node_sid("A", 5, [](auto& f) { f.mapping_server.reset(); }),
       true},
      {"V is not read", node_sid("A", 5, [](auto& f) { f.value = true; }), true},
      {"no BGP-LS attributes", no_attrs, false},
      {"no prefix SID", no_sid, false},
  };
  // Each case gets a fresh database holding only its advertisement under one IPv4 prefix, so a
  // found answer can only be that prefix with SID 5.
  for (const Case& c : cases) {
    TopologyDatabase db = db_with({{"10.0.0.1/32", {c.adv}}});
    both_ways([&](const char* how) {
      PrefixAnswer expected = c.found ? answer("ipv4", 5, "10.0.0.1/32") : std::nullopt;
      // The advertisement sets no multi_topology_id, and the expected answer carries no MT id.
      EXPECT_EQ(get_prefix_sid("A", "isis", "ipv4", 1, db), expected) << c.name << ", " << how;
    });
  }
}

TEST(PrefixSid, OspfFlagRules) {
  struct Case {
    const char* name;
    IgpPrefix adv;
    bool found;
  };
  IgpPrefix no_attr_flags = node_sid("A", 5);
  no_attr_flags.bgp_ls_attributes->prefix_attribute_flags.reset();
  IgpPrefix n_from_attr_flags = node_sid("A", 5, [](auto& f) {
    f.node.reset();
    f.readvertisement.reset();
  });
  // OSPF needs N present and set in the attribute flags, M present and clear, and P and L clear.
  // It ignores the Prefix SID's own N and R, as the second case removes both and still finds the
  // SID.
  const Case cases[] = {
      {"all tests pass", node_sid("A", 5), true},
      {"N taken from the attribute flags, R not read", n_from_attr_flags, true},
      {"attribute flags absent: N absent", no_attr_flags, false},
      {"M absent", node_sid("A", 5, [](auto& f) { f.mapping_server.reset(); }), false},
      {"M set", node_sid("A", 5, [](auto& f) { f.mapping_server = true; }), false},
      {"P set", node_sid("A", 5, [](auto& f) { f.nophp = true; }), false},
      {"L set", node_sid("A", 5, [](auto& f) { f.local = true; }), false},
  };
  for (const Case& c : cases) {
    // OSPF prefixes are not filtered by family: an IPv6 request still answers.
    TopologyDatabase db = db_with({}, {{"10.0.0.1/32", {c.adv}}});
    both_ways([&](const char* how) {
      // The answer echoes the requested family word "ipv6" even though the prefix is IPv4.
      PrefixAnswer expected = c.found ? answer("ipv6", 5, "10.0.0.1/32") : std::nullopt;
      EXPECT_EQ(get_prefix_sid("A", "ospf", "ipv6", 1, db), expected) << c.name << ", " << how;
    });
  }
}

TEST(PrefixSid, ChoiceByNodeAndExplicitNullFlags) {
  struct Case {
    const char* name;
    PrefixTable table;
    PrefixAnswer expected;
  };
  const Case cases[] = {
      {"N without E wins over a later N with E",
       {{"10.0.0.1/32", {ne("A", 1, true, false)}}, {"10.0.0.2/32", {ne("A", 2, true, true)}}},
       answer("ipv4", 1, "10.0.0.1/32")},
      {"N without E wins over an earlier N with E",
       {{"10.0.0.1/32", {ne("A", 1, true, true)}}, {"10.0.0.2/32", {ne("A", 2, true, false)}}},
       answer("ipv4", 2, "10.0.0.2/32")},
      {"the first N without E",
       {{"10.0.0.1/32", {ne("A", 1, true, false)}}, {"10.0.0.2/32", {ne("A", 2, true, false)}}},
       answer("ipv4", 1, "10.0.0.1/32")},
      {"N and E equal: the last one",
       {{"10.0.0.1/32", {ne("A", 1, true, true)}}, {"10.0.0.2/32", {ne("A", 2, false, false)}}},
       answer("ipv4", 2, "10.0.0.2/32")},
      {"E without N only while nothing is held",
       {{"10.0.0.1/32", {ne("A", 1, false, false)}}, {"10.0.0.2/32", {ne("A", 2, false, true)}}},
       answer("ipv4", 1, "10.0.0.1/32")},
      {"E without N is replaced",
       {{"10.0.0.1/32", {ne("A", 1, false, true)}}, {"10.0.0.2/32", {ne("A", 2, true, true)}}},
       answer("ipv4", 2, "10.0.0.2/32")},
      {"only E without N: the first",
       {{"10.0.0.1/32", {ne("A", 1, false, true)}}, {"10.0.0.2/32", {ne("A", 2, false, true)}}},
       answer("ipv4", 1, "10.0.0.1/32")},
      {"other nodes' prefixes are ignored",
       {{"10.0.0.1/32", {ne("B", 1, true, false)}}, {"10.0.0.2/32", {ne("A", 2, false, true)}}},
       answer("ipv4", 2, "10.0.0.2/32")},
      {"a prefix of two nodes is nobody's node SID",
       {{"10.0.0.1/32", {ne("A", 1, true, false), ne("B", 1, true, false)}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The same table goes to both protocols. Because ne keeps the two N flags equal, IS-IS and
    // OSPF must pick the same entry.
    TopologyDatabase db = db_with(c.table, c.table);
    both_ways([&](const char* how) {
      EXPECT_EQ(get_prefix_sid("A", "isis", "ipv4", 1, db), c.expected) << c.name << ", " << how;
      PrefixAnswer ospf = get_prefix_sid("A", "ospf", "ipv4", 1, db);
      EXPECT_EQ(ospf, c.expected) << c.name << " (ospf), " << how;
    });
  }
}

TEST(PrefixSid, IsisFamilyFilterAndAnswerFields) {
  // The IPv4 prefix sits in MT 0 and the IPv6 one in MT 2, and each answer must report that id.
  IgpPrefix v4 = node_sid("A", 4);
  v4.multi_topology_id = 0;
  IgpPrefix v6 = node_sid("A", 6);
  v6.multi_topology_id = 2;
  // The OSPF table holds A's passing IPv4 advertisement, so the "bgp" request below fails on its
  // protocol word, not for lack of data.
  TopologyDatabase db =
      db_with({{"10.0.0.1/32", {v4}}, {"2001:db8::1/128", {v6}}}, {{"10.0.0.1/32", {v4}}});
  both_ways([&](const char* how) {
    EXPECT_EQ(get_prefix_sid("A", "isis", "ipv4", 1, db), answer("ipv4", 4, "10.0.0.1/32", 0))
        << how;
    EXPECT_EQ(get_prefix_sid("A", "isis", "ipv6", 1, db), answer("ipv6", 6, "2001:db8::1/128", 2))
        << how;
    // Any other word filters nothing; the first in prefix order answers, under the word given.
    EXPECT_EQ(get_prefix_sid("A", "isis", "IPv4", 1, db), answer("IPv4", 4, "10.0.0.1/32", 0))
        << how;
    EXPECT_EQ(get_prefix_sid("A", "bgp", "ipv4", 1, db), std::nullopt) << how;
    // Topology 2 was never created.
    EXPECT_EQ(get_prefix_sid("A", "isis", "ipv4", 2, db), std::nullopt) << how;
    // B originates nothing.
    EXPECT_EQ(get_prefix_sid("B", "isis", "ipv4", 1, db), std::nullopt) << how;
  });
}

TEST(AnycastSid, Qualification) {
  using Group = std::vector<std::string>;
  // L is spoiled on B's copy and P on A's, so the two cases spoil different group members.
  IgpPrefix l_set = anycast("B", 7);
  l_set.bgp_ls_attributes->prefix_sid->prefix_flags.local = true;
  IgpPrefix p_set = anycast("A", 7);
  p_set.bgp_ls_attributes->prefix_sid->prefix_flags.nophp = true;
  struct Case {
    const char* name;
    std::vector<IgpPrefix> advertisements;
    Group group;
    bool found;
  };
  // The qualification shown here: the originators of one prefix must be exactly the group, in any
  // order and at least two of them. They must share one SID and have N, L and P clear.
  const Case cases[] = {
      {"two nodes, equal SIDs", {anycast("A", 7), anycast("B", 7)}, {"A", "B"}, true},
      {"group order does not matter", {anycast("A", 7), anycast("B", 7)}, {"B", "A"}, true},
      {"a group of one", {anycast("A", 7)}, {"A"}, false},
      {"an originator outside the group", {anycast("A", 7), anycast("C", 7)}, {"A", "B"}, false},
      {"more group members than originators",
       {anycast("A", 7), anycast("B", 7)},
       {"A", "B", "C"},
       false},
      {"three of three",
       {anycast("A", 7), anycast("B", 7), anycast("C", 7)},
       {"C", "A", "B"},
       true},
      {"different SIDs", {anycast("A", 7), anycast("B", 8)}, {"A", "B"}, false},
      {"N set on one", {anycast("A", 7), ne("B", 7, true, false)}, {"A", "B"}, false},
      {"L set on one", {anycast("A", 7), l_set}, {"A", "B"}, false},
      {"P set on one", {p_set, anycast("B", 7)}, {"A", "B"}, false},
  };
  for (const Case& c : cases) {
    // Both tables carry the same advertisements, so the IS-IS and OSPF answers must agree case by
    // case.
    for (const char* protocol : {"isis", "ospf"}) {
      TopologyDatabase db =
          db_with({{"10.9.9.9/32", c.advertisements}}, {{"10.9.9.9/32", c.advertisements}});
      both_ways([&](const char* how) {
        std::optional<PrefixSidSubObject> expected;
        if (c.found) expected = PrefixSidSubObject{"ipv4", 7, "10.9.9.9/32"};
        EXPECT_EQ(get_anycast_sid(c.group, protocol, "ipv4", 1, db), expected)
            << c.name << ", " << protocol << ", " << how;
      });
    }
  }
}

TEST(AnycastSid, ProtocolFlagDifferences) {
  // IS-IS needs N present (and clear); OSPF takes N from the attribute flags, absent allowed.
  IgpPrefix no_n = anycast("B", 7);
  no_n.bgp_ls_attributes->prefix_sid->prefix_flags.node.reset();
  no_n.bgp_ls_attributes->prefix_attribute_flags.reset();
  IgpPrefix no_m = anycast("B", 7);
  no_m.bgp_ls_attributes->prefix_sid->prefix_flags.mapping_server.reset();
  IgpPrefix ospf_n = anycast("B", 7);
  ospf_n.bgp_ls_attributes->prefix_attribute_flags->node = true;
  const std::vector<std::string> group{"A", "B"};
  struct Case {
    const char* name;
    IgpPrefix b;
    bool isis, ospf;
  };
  // Each row gives the IS-IS and OSPF verdicts for the same pair of advertisements. IS-IS needs
  // the Prefix SID's N present and ignores M. OSPF needs M present and reads N only from the
  // attribute flags.
  const Case cases[] = {
      {"N absent", no_n, false, true},
      {"M absent", no_m, true, false},
      {"OSPF N set", ospf_n, true, false},
  };
  for (const Case& c : cases) {
    PrefixTable table{{"10.9.9.9/32", {anycast("A", 7), c.b}}};
    TopologyDatabase db = db_with(table, table);
    both_ways([&](const char* how) {
      EXPECT_EQ(get_anycast_sid(group, "isis", "ipv4", 1, db).has_value(), c.isis)
          << c.name << ", " << how;
      EXPECT_EQ(get_anycast_sid(group, "ospf", "ipv4", 1, db).has_value(), c.ospf)
          << c.name << ", " << how;
    });
  }
}

TEST(AnycastSid, FirstQualifyingPrefixAndFamilies) {
  PrefixTable isis{{"10.9.9.2/32", {anycast("A", 2), anycast("B", 2)}},
                   {"10.9.9.1/32", {anycast("B", 1), anycast("A", 1)}},
                   {"10.9.9.0/32", {anycast("A", 0), anycast("B", 5)}},
                   {"2001:db8::9/128", {anycast("A", 6), anycast("B", 6)}}};
  PrefixTable ospf{{"2001:db8::9/128", {anycast("A", 6), anycast("B", 6)}}};
  TopologyDatabase db = db_with(isis, ospf);
  const std::vector<std::string> group{"A", "B"};
  both_ways([&](const char* how) {
    EXPECT_EQ(get_anycast_sid(group, "isis", "ipv4", 1, db),
              (PrefixSidSubObject{"ipv4", 1, "10.9.9.1/32"}))
        << how;
    EXPECT_EQ(get_anycast_sid(group, "isis", "ipv6", 1, db),
              (PrefixSidSubObject{"ipv6", 6, "2001:db8::9/128"}))
        << how;
    // Any protocol word but "isis" reads the OSPF table, unfiltered.
    EXPECT_EQ(get_anycast_sid(group, "bgp", "ipv4", 1, db),
              (PrefixSidSubObject{"ipv4", 6, "2001:db8::9/128"}))
        << how;
    // Topology 3 does not exist.
    EXPECT_EQ(get_anycast_sid(group, "isis", "ipv4", 3, db), std::nullopt) << how;
  });
}

}  // namespace
