/*
 * Truth tables for apply_link_constraints and apply_epe_constraints, which answer whether a
 * candidate path may use an IGP link or a configured egress peer. Each case builds a path from
 * setup priority 3 plus one edit, and a link or peer with only the attributes under test. It then
 * compares the yes or no answer. Further tests pin the diagnostic printed for a priority outside
 * the unreserved-bandwidth list, and how an attribute override replaces a link's own attributes.
 */
#include "path/constraints.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::apply_epe_constraints;
using qv::apply_link_constraints;
using qv::CandidatePath;
using qv::ConfiguredEgressPeer;
using qv::i64;
using qv::IgpLink;
using qv::IgpLinkBgpLsAttributes;

using Edit = std::function<void(CandidatePath&)>;

// Priority 3 is the default because a path without one is refused outright, and it selects entry 3
// of the eight_with lists.
CandidatePath path(const Edit& edit) {
  CandidatePath cp;
  cp.setup_priority = 3;
  edit(cp);
  return cp;
}

// Builds BGP-LS attributes holding only the admin group, SRLG list and unreserved bandwidth list a
// case needs.
IgpLinkBgpLsAttributes attrs(std::optional<std::string> admin_group,
                             std::optional<std::vector<i64>> srlg = std::nullopt,
                             std::optional<std::vector<i64>> unreserved = std::nullopt) {
  IgpLinkBgpLsAttributes a;
  a.admin_group = std::move(admin_group);
  a.srlg = std::move(srlg);
  a.unreserved_bandwidth = std::move(unreserved);
  return a;
}

IgpLink link(std::optional<IgpLinkBgpLsAttributes> a) {
  IgpLink l;
  l.route_key = "L";
  l.bgp_ls_attributes = std::move(a);
  return l;
}

// One unreserved bandwidth for each of priorities 0 to 7, all 1000 except the entry under test, so
// only the path's own priority decides a bandwidth case.
std::vector<i64> eight_with(std::size_t index, i64 value) {
  std::vector<i64> v(8, 1000);
  v[index] = value;
  return v;
}

// One row of the link table; the name is printed when the answer differs.
struct LinkCase {
  const char* name;
  CandidatePath cp;
  IgpLink link;
  bool expected;
};

TEST(LinkConstraints, TruthTable) {
  // Admin groups are hex strings with a 0x prefix; "0xZZ" is one the reader cannot use.
  const IgpLink bare = link(std::nullopt);
  const IgpLink ag3 = link(attrs("0x3"));
  const IgpLink ag2 = link(attrs("0x2"));
  const IgpLink no_ag = link(attrs(std::nullopt));
  const IgpLink bad_ag = link(attrs("0xZZ"));
  const IgpLink srlg_10_20 = link(attrs(std::nullopt, std::vector<i64>{10, 20}));
  const IgpLink srlg_20 = link(attrs(std::nullopt, std::vector<i64>{20}));
  const IgpLink srlg_empty = link(attrs(std::nullopt, std::vector<i64>{}));
  const IgpLink bw_100 = link(attrs(std::nullopt, std::nullopt, eight_with(3, 100)));
  const IgpLink bw_99 = link(attrs(std::nullopt, std::nullopt, eight_with(3, 99)));

  // Exclude fails when the mask shares a bit with the admin group (0x1 & 0x3 = 0x1), and passes
  // when the group is missing or unreadable. A mask without the 0x prefix is unreadable: it fails
  // when there is a group to test and passes when there is none.
  const LinkCase cases[] = {
      {"no setup priority", path([](auto& c) { c.setup_priority.reset(); }), bare, false},
      {"no setup priority, nothing else asked", CandidatePath{}, ag3, false},
      {"nothing asked", path([](auto&) {}), bare, true},

      {"exclude shares a bit", path([](auto& c) { c.exclude_affinity_value = "0x1"; }), ag3, false},
      {"exclude disjoint", path([](auto& c) { c.exclude_affinity_value = "0x4"; }), ag3, true},
      {"exclude, no admin group", path([](auto& c) { c.exclude_affinity_value = "0x1"; }), no_ag,
       true},
      {"exclude, no attributes", path([](auto& c) { c.exclude_affinity_value = "0x1"; }), bare,
       true},
      {"exclude, unreadable admin group counts as none",
       path([](auto& c) { c.exclude_affinity_value = "0x1"; }), bad_ag, true},
      {"exclude mask unreadable", path([](auto& c) { c.exclude_affinity_value = "1"; }), ag3,
       false},
      {"exclude mask unreadable, no admin group",
       path([](auto& c) { c.exclude_affinity_value = "1"; }), no_ag, true},

      {"include all, bit missing", path([](auto& c) {
         // 0x6 & 0x2 is 0x2, not all of 0x6, so "all" fails, while "any" passes on that shared
         // bit.
         c.include_constraint = "all";
         c.include_affinity_value = "0x6";
       }),
       ag2, false},
      {"include any, bit shared", path([](auto& c) {
         c.include_constraint = "any";
         c.include_affinity_value = "0x6";
       }),
       ag2, true},
      {"include all, every bit there", path([](auto& c) {
         c.include_constraint = "all";
         c.include_affinity_value = "0x3";
       }),
       ag3, true},
      {"include any, nothing shared", path([](auto& c) {
         c.include_constraint = "any";
         c.include_affinity_value = "0x4";
       }),
       ag3, false},
      {"include value without constraint is not tested",
       path([](auto& c) { c.include_affinity_value = "0x4"; }), ag3, true},
      {"include constraint in capitals", path([](auto& c) {
         // 0x1 lies within 0x3, so both "all" and "any" would pass; failing shows the word is
         // matched exactly and any other word fails.
         c.include_constraint = "ALL";
         c.include_affinity_value = "0x1";
       }),
       ag3, false},
      {"include, no admin group", path([](auto& c) {
         // Unlike exclude, include needs a readable admin group; without one, or with an
         // unreadable one, the link fails.
         c.include_constraint = "any";
         c.include_affinity_value = "0x1";
       }),
       no_ag, false},
      {"include, unreadable admin group", path([](auto& c) {
         c.include_constraint = "any";
         c.include_affinity_value = "0x1";
       }),
       bad_ag, false},
      {"include mask unreadable", path([](auto& c) {
         c.include_constraint = "any";
         c.include_affinity_value = "0xq";
       }),
       ag3, false},

      {"exclude SRLG on link", path([](auto& c) { c.exclude_srlg_list = std::vector<i64>{10}; }),
       srlg_10_20, false},
      {"exclude SRLG not on link",
       path([](auto& c) { c.exclude_srlg_list = std::vector<i64>{10}; }), srlg_20, true},
      {"exclude SRLG, link without SRLGs",
       path([](auto& c) { c.exclude_srlg_list = std::vector<i64>{10}; }), bare, true},
      {"include SRLG any, link without SRLGs", path([](auto& c) {
         // With no SRLGs on the link, nothing can be shared, so "any" fails.
         c.include_constraint = "any";
         c.include_srlg_list = std::vector<i64>{10};
       }),
       no_ag, false},
      {"include SRLG any, empty SRLG list", path([](auto& c) {
         c.include_constraint = "any";
         c.include_srlg_list = std::vector<i64>{10};
       }),
       srlg_empty, false},
      {"include SRLG any, one there", path([](auto& c) {
         c.include_constraint = "any";
         c.include_srlg_list = std::vector<i64>{5, 20};
       }),
       srlg_10_20, true},
      {"include SRLG all, one missing", path([](auto& c) {
         // "all" needs every listed SRLG on the link; 30 is missing from {10, 20}, while {20, 10}
         // passes in any order.
         c.include_constraint = "all";
         c.include_srlg_list = std::vector<i64>{10, 30};
       }),
       srlg_10_20, false},
      {"include SRLG all, all there", path([](auto& c) {
         c.include_constraint = "all";
         c.include_srlg_list = std::vector<i64>{20, 10};
       }),
       srlg_10_20, true},
      {"include SRLG, other constraint word", path([](auto& c) {
         c.include_constraint = "ALL";
         c.include_srlg_list = std::vector<i64>{10};
       }),
       srlg_10_20, false},
      {"include SRLG empty list is not tested", path([](auto& c) {
         // An empty include list skips the SRLG test, so even a bare link passes.
         c.include_constraint = "any";
         c.include_srlg_list = std::vector<i64>{};
       }),
       bare, true},
      {"include SRLG without constraint is not tested",
       path([](auto& c) { c.include_srlg_list = std::vector<i64>{10}; }), bare, true},

      {"bandwidth 0 needs no state", path([](auto& c) { c.bandwidth = 0; }), bare, true},
      {"bandwidth, no unreserved list", path([](auto& c) { c.bandwidth = 100; }), no_ag, false},
      {"bandwidth equal to unreserved", path([](auto& c) { c.bandwidth = 100; }), bw_100, true},
      {"bandwidth above unreserved", path([](auto& c) { c.bandwidth = 100; }), bw_99, false},
      {"bandwidth at another priority", path([](auto& c) {
         // Bandwidth 0 passes with no attributes at all. Otherwise the unreserved entry at the
         // setup priority must be at least the bandwidth: 100 fits 100 but not 99. Here priority 2
         // reads 1000.
         c.bandwidth = 100;
         c.setup_priority = 2;
       }),
       bw_99, true},
  };
  for (const LinkCase& c : cases) {
    EXPECT_EQ(apply_link_constraints(c.cp, c.link), c.expected) << c.name;
  }
}

TEST(LinkConstraints, PriorityOutsideTheListPrintsAndPasses) {
  // The list exists, so only the priority falls outside it; each call prints one stdout line and
  // lets the link through.
  const IgpLink l = link(attrs(std::nullopt, std::nullopt, eight_with(0, 0)));
  for (int p : {8, -1}) {
    CandidatePath cp = path([p](auto& c) {
      c.bandwidth = 100;
      c.setup_priority = p;
    });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_link_constraints(cp, l));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to get bandwidth priority " +
                                                          std::to_string(p) +
                                                          " - possibly corrupted bandwidth\n");
  }
  // Without a list there is nothing to index: the link fails silently.
  CandidatePath cp = path([](auto& c) {
    c.bandwidth = 100;
    c.setup_priority = 8;
  });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(apply_link_constraints(cp, link(attrs(std::nullopt))));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LinkConstraints, AttributeOverride) {
  // The own attributes: group 0x1, SRLG 10 and unreserved 0 at priority 3. The companion has group
  // 0x2 and SRLG 20 and no bandwidth list.
  const IgpLink own = link(attrs("0x1", std::vector<i64>{10}, eight_with(3, 0)));
  const std::optional<IgpLinkBgpLsAttributes> companion = attrs("0x2", std::vector<i64>{20});
  const std::optional<IgpLinkBgpLsAttributes> empty;

  const CandidatePath excl1 = path([](auto& c) { c.exclude_affinity_value = "0x1"; });
  const CandidatePath excl2 = path([](auto& c) { c.exclude_affinity_value = "0x2"; });
  const CandidatePath srlg20 = path([](auto& c) { c.exclude_srlg_list = std::vector<i64>{20}; });
  const CandidatePath incl_any = path([](auto& c) {
    c.include_constraint = "any";
    c.include_affinity_value = "0x1";
  });
  const CandidatePath bw = path([](auto& c) {
    c.bandwidth = 100;
    c.setup_priority = 8;
  });

  // A companion replaces the own attributes entirely: excl1 fails on the own 0x1 but passes
  // against 0x2.
  EXPECT_FALSE(apply_link_constraints(excl1, own));
  EXPECT_TRUE(apply_link_constraints(excl1, own, &companion));
  EXPECT_FALSE(apply_link_constraints(excl2, own, &companion));
  // The companion's SRLG 20 is excluded, while the own SRLG 10 is not.
  EXPECT_FALSE(apply_link_constraints(srlg20, own, &companion));
  EXPECT_TRUE(apply_link_constraints(srlg20, own));

  // Present but empty: nothing is known, not even the link's own attributes.
  EXPECT_TRUE(apply_link_constraints(excl1, own, &empty));
  // An empty override leaves no admin group, so include any fails although the own 0x1 would
  // match.
  EXPECT_FALSE(apply_link_constraints(incl_any, own, &empty));
  EXPECT_TRUE(apply_link_constraints(incl_any, own));

  // No bandwidth test with an override, so no diagnostic either; the own list would fail it.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(apply_link_constraints(bw, own, &companion));
  EXPECT_TRUE(apply_link_constraints(bw, own, &empty));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  CandidatePath bw3 = bw;
  bw3.setup_priority = 3;
  // Without the override, the own list's 0 at priority 3 is below 100.
  EXPECT_FALSE(apply_link_constraints(bw3, own));
}

// Builds an egress peer with a fixed remote_ip and the optional name and unreserved bandwidth
// lists a case needs.
ConfiguredEgressPeer peer(std::optional<std::vector<std::string>> names,
                          std::optional<std::vector<i64>> unreserved = std::nullopt) {
  ConfiguredEgressPeer p;
  p.remote_ip = "192.0.2.1";
  p.affinity_names = std::move(names);
  p.unreserved_bandwidth = std::move(unreserved);
  return p;
}

using Names = std::vector<std::string>;

// Copies the names into the returned edit, so it stays usable after the argument is gone.
Edit include(const char* constraint, Names names) {
  return [constraint, names](CandidatePath& c) {
    c.include_constraint = constraint;
    c.include_affinity_list = names;
  };
}

struct PeerCase {
  const char* name;
  CandidatePath cp;
  ConfiguredEgressPeer peer;
  bool expected;
};

TEST(EpeConstraints, TruthTable) {
  // unnamed has no name list at all and none has an empty one; they behave differently under
  // include.
  const ConfiguredEgressPeer unnamed = peer(std::nullopt);
  const ConfiguredEgressPeer none = peer(Names{});
  const ConfiguredEgressPeer red = peer(Names{"red"});
  // The names are in another order than the include lists, so "all" checks membership, not
  // position.
  const ConfiguredEgressPeer red_blue = peer(Names{"blue", "red", "green"});
  const ConfiguredEgressPeer bw_100 = peer(std::nullopt, eight_with(3, 100));
  const ConfiguredEgressPeer bw_99 = peer(std::nullopt, eight_with(3, 99));

  // A peer with no name list fails any non-empty include list whatever the word, and passes an
  // empty one. With names, "all" passes an empty list and "any" fails it. Unlike links, another
  // word passes, and bandwidth needs the unreserved list even at 0.
  const PeerCase cases[] = {
      {"no setup priority", path([](auto& c) { c.setup_priority.reset(); }), red, false},
      {"nothing asked", path([](auto&) {}), unnamed, true},

      {"exclude a name of the peer", path([](auto& c) {
         // One shared name is enough to refuse; names compare exactly, so "Red" does not match
         // "red".
         c.exclude_affinity_list = Names{"x", "red"};
       }),
       red_blue, false},
      {"exclude other names", path([](auto& c) { c.exclude_affinity_list = Names{"x"}; }), red_blue,
       true},
      {"exclude, peer without names", path([](auto& c) { c.exclude_affinity_list = Names{"red"}; }),
       unnamed, true},
      {"exclude names are exact", path([](auto& c) { c.exclude_affinity_list = Names{"Red"}; }),
       red, true},

      {"include, peer without names", path(include("any", {"red"})), unnamed, false},
      {"include empty list, peer without names", path(include("any", {})), unnamed, true},
      {"include other word, peer without names", path(include("ALL", {"red"})), unnamed, false},
      {"include all, all there", path(include("all", {"red", "blue"})), red_blue, true},
      {"include all, one missing", path(include("all", {"red", "x"})), red_blue, false},
      {"include all, empty list", path(include("all", {})), none, true},
      {"include all, peer with empty names", path(include("all", {"red"})), none, false},
      {"include any, one there", path(include("any", {"x", "red"})), red, true},
      {"include any, none there", path(include("any", {"x"})), red, false},
      {"include any, empty list", path(include("any", {})), red, false},
      {"include any, peer with empty names", path(include("any", {"red"})), none, false},
      {"include other word passes", path(include("ALL", {"x"})), red, true},
      {"include list without constraint is not tested",
       path([](auto& c) { c.include_affinity_list = Names{"x"}; }), red, true},

      {"bandwidth 0 still needs the list", path([](auto& c) { c.bandwidth = 0; }), unnamed, false},
      {"bandwidth 0 with the list", path([](auto& c) { c.bandwidth = 0; }), bw_99, true},
      {"bandwidth equal to unreserved", path([](auto& c) { c.bandwidth = 100; }), bw_100, true},
      {"bandwidth above unreserved", path([](auto& c) { c.bandwidth = 100; }), bw_99, false},
  };
  for (const PeerCase& c : cases) {
    EXPECT_EQ(apply_epe_constraints(c.peer, c.cp), c.expected) << c.name;
  }
}

TEST(EpeConstraints, PriorityOutsideTheListPrintsAndPasses) {
  // A present list with an out-of-range priority prints the EPE form of the message and lets the
  // peer through.
  const ConfiguredEgressPeer p = peer(std::nullopt, eight_with(0, 0));
  for (int prio : {8, -1}) {
    CandidatePath cp = path([prio](auto& c) {
      c.bandwidth = 100;
      c.setup_priority = prio;
    });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(apply_epe_constraints(p, cp));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to get EPE bandwidth priority " +
                                                          std::to_string(prio) +
                                                          " - possibly corrupted bandwidth\n");
  }
}

}  // namespace
