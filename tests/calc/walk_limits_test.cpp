// The 255-item limits of the two walks, and the bounded rerun that resolves what the plain walks
// give up on only for their repeats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/segment_lists.h"
#include "calc/sid_fixture.h"
#include "calc/sid_reference.h"
#include "calc/sid_structure.h"

namespace qv {
namespace {

using namespace sid_test;

// IS-IS router ids ending in "00".
std::string id(int i) { return "R" + std::to_string(i) + "00"; }

SidDict resolve_dict(const Net& net, const std::string& h, const std::string& e,
                     const CandidatePath* cp = nullptr, LogSink* sink = nullptr) {
  NullLogSink null;
  SpfCacheTable cache;
  const HeadendStruct headend = net.headend(h);
  return resolve_sid_structure(&headend, kTopo, net.endpoint(e), net.db, cp, cache, nullptr,
                               nullptr, sink ? *sink : null, sink != nullptr)
      .sid_dict;
}

// A chain of `nodes` routers. With `adjacency`, every drawn link is dearer on IGP than a detour
// through a hub, so each step needs an adjacency SID and the forward walk takes every node.
Net chain(int nodes, bool adjacency) {
  Net n;
  for (int i = 0; i < nodes; ++i) {
    n.node(id(i)).prefix_sid(id(i), i + 1);
  }
  for (int i = 0; i + 1 < nodes; ++i) {
    n.link(id(i), id(i + 1), adjacency ? 100 : 1, 30000 + i).bgp_ls_attributes->te_default_metric =
        1;
    n.link(id(i + 1), id(i), adjacency ? 100 : 1);
  }
  if (adjacency) {
    n.node("Q00");
    for (int i = 0; i < nodes; ++i) {
      n.link(id(i), "Q00", 10).bgp_ls_attributes->te_default_metric = 100000;
      n.link("Q00", id(i), 10).bgp_ls_attributes->te_default_metric = 100000;
    }
  }
  return n;
}

TEST(WalkLimits, Chains) {
  const CandidatePath te = dynamic_te();
  struct Row {
    int nodes;
    bool adjacency;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {254, false, std::nullopt},
      {255, false, "TTL exceeded when building SL structure"},
      {254, true, std::nullopt},  // 254 backward items, 253 forward ones
      {255, true, "TTL exceeded when building SL structure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.nodes) + (row.adjacency ? " adjacency" : " prefix"));
    const Net net = chain(row.nodes, row.adjacency);
    const SidDict d = resolve_dict(net, id(0), id(row.nodes - 1), row.adjacency ? &te : nullptr);
    EXPECT_EQ(d.error, row.error);
    if (row.error) continue;
    const auto lists = generate_segment_lists(id(0), id(row.nodes - 1), d.sid_structure);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].size(), row.adjacency ? static_cast<std::size_t>(row.nodes - 1) : 1u);
  }
}

// Corner to corner over a grid of equal metrics: the plain backward walk takes one item per
// shortest path (252 of them) and gives up; the bounded rerun resolves it.
TEST(WalkLimits, GridResolvesCornerToCorner) {
  Net n;
  auto at = [](int r, int c) { return id(r * 6 + c); };
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) n.node(at(r, c)).prefix_sid(at(r, c), r * 6 + c + 1);
  }
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      if (c + 1 < 6) n.both(at(r, c), at(r, c + 1), 10);
      if (r + 1 < 6) n.both(at(r, c), at(r + 1, c), 10);
    }
  }
  LinesSink sink;
  const SidDict d = resolve_dict(n, at(0, 0), at(5, 5), nullptr, &sink);
  ASSERT_TRUE(d.success) << d.error.value_or("");
  EXPECT_EQ(d.metric, 100);
  EXPECT_EQ(generate_segment_lists(at(0, 0), at(5, 5), d.sid_structure),
            (std::vector<SidList>{{SidSubObject{prefix(16036, at(5, 5))}}}));
  // The abandoned attempt published nothing: each item of the rerun shows once.
  const std::string first_item = "Endpoint " + at(5, 5) + " SL structure: current_node " +
                                 at(5, 5) + ", last_anchored_node " + at(5, 5) +
                                 ", sid_required true";
  EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), first_item), 1);
}

// Nine diamonds in a row, every step on an adjacency SID: both walks take each branch once per
// route through the diamonds before it (far beyond 255 items), so both run again in their bounded
// form, which takes each node once. Every route stays: 2^9 lists.
TEST(WalkLimits, DiamondLadderResolvesInBoundedForm) {
  Net n;
  auto junction = [](int i) { return "J" + std::to_string(i) + "00"; };
  n.node("Q00");
  std::vector<std::string> all;
  for (int i = 0; i <= 9; ++i) all.push_back(junction(i));
  for (int i = 0; i < 9; ++i) {
    for (const char* side : {"U", "D"}) {
      const std::string mid = side + std::to_string(i) + "00";
      all.push_back(mid);
      for (auto [a, b] : {std::pair{junction(i), mid}, std::pair{mid, junction(i + 1)}}) {
        n.link(a, b, 100, 30000 + static_cast<i32>(all.size()))
            .bgp_ls_attributes->te_default_metric = 1;
        n.link(b, a, 100);
      }
    }
  }
  for (const std::string& node : all) {
    n.node(node).prefix_sid(node, static_cast<i32>(node.size()));
    n.link(node, "Q00", 10).bgp_ls_attributes->te_default_metric = 100000;
    n.link("Q00", node, 10).bgp_ls_attributes->te_default_metric = 100000;
  }
  const CandidatePath te = dynamic_te();
  NullLogSink log;
  SpfCacheTable cache;
  const HeadendStruct h = n.headend(junction(0));
  const auto any_list = [](const SidDict&) { return true; };
  EXPECT_EQ(reference::resolve_sid_structure(&h, kTopo, n.endpoint(junction(9)), n.db, &te, cache,
                                             log, false, any_list)
                .error,
            "TTL exceeded when building SL structure");
  const SidDict d = resolve_dict(n, junction(0), junction(9), &te);
  ASSERT_TRUE(d.success) << d.error.value_or("");
  const auto lists = generate_segment_lists(junction(0), junction(9), d.sid_structure);
  ASSERT_EQ(lists.size(), 512u);
  for (const SidList& l : lists) EXPECT_EQ(l.size(), 18u);
  EXPECT_EQ(eliminate_duplicate_sid_lists(lists).size(), 512u);
}

// Zero-cost links both ways between A and B make each the other's predecessor: the walk back
// goes round that loop, and the bounded rerun fails on the cycle instead of leaving a structure
// that loops.
TEST(WalkLimits, ZeroCostLoopGivesTtl) {
  Net n;
  for (const char* node : {"H", "A", "B", "E"}) n.node(node).prefix_sid(node, 1);
  n.both("H", "A", 1).both("A", "B", 0).both("B", "E", 1).both("A", "E", 1);
  EXPECT_EQ(resolve_dict(n, "H", "E").error, "TTL exceeded when building SL structure");
}

}  // namespace
}  // namespace qv
