// The steps the forwarding check cannot read: the gaps in the data it names let a list pass, and
// are counted; any other step it cannot read fails the list.

#include "calc/forwarding_check.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "calc/sid_fixture.h"
#include "path/compiled_view.h"

namespace qv {
namespace {

using namespace sid_test;
using Gap = ForwardingCheck::Gap;

// Routers 1, 2, 3 in a row, IGP and TE metric 1, prefix SID index = router number.
Net row() {
  // Builds the three-router row fresh for each table row; the index comes from the name's digit,
  // so router "3" gets prefix SID index 3.
  Net net;
  for (const char* n : {"1", "2", "3"}) net.node(n).prefix_sid(n, n[0] - '0');
  net.both("1", "2", 1, 24012).both("2", "3", 1, 24023);
  return net;
}

SidSubObject prefix_label(int n) {
  return {PrefixSidSubObject{"ipv4", 16000 + n, "1.1.1." + std::to_string(n) + "/32"}};
}
SidSubObject adj_label(i32 value) { return {AdjSidSubObject{"ipv4", value, "", ""}}; }

TEST(ForwardingCheck, OnlyTheNamedGapsInTheDataPass) {
  struct Row {
    const char* step;
    std::function<void(Net&)> draw;
    SidList list;
    const char* metric;
    bool passes;
    std::optional<Gap> gap;
  };
  const std::vector<Row> rows = {
      {"an adjacency label that no link carries",
       [](Net&) {},
       {adj_label(24999)},
       "igp",
       false,
       std::nullopt},
      {"an adjacency label at a router with a LAN link without LAN adjacency SIDs",
       [](Net& n) {
         // Router 1 gets a LAN link (1 in, 0 out) with no LAN adjacency SIDs, so 24999 might be a
         // LAN adjacency there; the list passes and that gap is counted.
         n.pseudonode("P");
         n.link("1", "P", 1);
         n.link("P", "1", 0);
       },
       {adj_label(24999)},
       "igp",
       true,
       Gap::kLanWithoutLanSids},
      {"a prefix label whose owner is outside the flooding domain",
       [](Net& n) { n.prefix_sid("9", 9); },
       {prefix_label(9)},
       "igp",
       true,
       Gap::kOwnerOutside},
      {"a branch over a link without the TE metric",
       [](Net& n) { n.find_link("2", "[2>3]").bgp_ls_attributes->te_default_metric.reset(); },
       {prefix_label(3)},
       "te",
       true,
       Gap::kNoMetric},
      {"branches around a zero-cost loop through routers",
       [](Net& n) {
         // Router 4 joins router 2 at cost 0 both ways, so the walk meets a zero-cost loop; the
         // list must fail without any gap counted.
         n.node("4").prefix_sid("4", 4);
         n.both("2", "4", 0);
       },
       {prefix_label(3)},
       "igp",
       false,
       std::nullopt},
  };
  for (const Row& r : rows) {
    Net net = row();
    r.draw(net);
    CompiledViewCache views;
    SpfCacheTable cache;
    CandidatePath cp;
    cp.path_option = "dynamic";
    cp.metric = r.metric;
    const HeadendStruct headend = net.headend("1");
    const EndpointDict endpoint = net.endpoint("3");
    ForwardingCheck check(headend, kTopo, endpoint, net.db, cache, &cp, false);
    // 2 is the path cost from 1 to 3, one per link. The call returns the lists that pass, so one
    // list gives size 1 or 0.
    EXPECT_EQ(check.forwarding_lists({r.list}, 2).size(), r.passes ? 1u : 0u) << r.step;
    // gaps_met counts per Gap; the expected array holds 1 at the row's gap and 0 everywhere else.
    std::array<u64, ForwardingCheck::kGaps> gaps{};
    if (r.gap) gaps[static_cast<std::size_t>(*r.gap)] = 1;
    EXPECT_EQ(check.gaps_met(), gaps) << r.step;
  }
}

}  // namespace
}  // namespace qv
