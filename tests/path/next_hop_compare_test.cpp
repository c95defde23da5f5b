// The next-hop comparisons on view indexes, and those told from the anchor's distances, against
// next_hops_agree over the walked text maps they replace, on seeded grids full of equal-cost
// branches, with zero costs, parallel links and links of one node that share a route key; and
// the interned next hops: two nodes get one id exactly when the next hops reachable from them are
// the same.

#include "path/next_hop_compare.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "path/next_hops.h"
#include "path/run_caches.h"
#include "path/spf.h"
#include "path/stored_next_hops.h"
#include "support/builders.h"

namespace qv {
namespace next_hop_compare_test {
namespace {

constexpr i32 kTopo = 1;

std::string id(int x, int y) { return "r" + std::to_string(x) + "." + std::to_string(y); }

// A grid with diagonals now and then; metrics 0..2, so ties are everywhere.
TopologyDatabase grid(std::mt19937& rng, int w, int h) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  TopologyDatabase db;
  Topology& t = db[kTopo];
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) t.isis_l2_nodes[id(x, y)] = test::node(16000, 8000);
  }
  auto join = [&](const std::string& a, const std::string& b) {
    const i32 metric = pick(6) == 0 ? 0 : 1 + pick(2);
    for (int copy = pick(5) == 0 ? 2 : 1; copy > 0; --copy) {
      IgpLink ab = test::link(a, b, metric);
      IgpLink ba = test::link(b, a, metric);
      // A second copy keeps the first one's route key now and then.
      if (copy == 2 && pick(2) == 0) {
        ab.route_key += "#2";
        ba.route_key += "#2";
      }
      t.isis_links[a].push_back(ab);
      t.isis_links[b].push_back(ba);
    }
  };
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      if (x + 1 < w) join(id(x, y), id(x + 1, y));
      if (y + 1 < h) join(id(x, y), id(x, y + 1));
      if (x + 1 < w && y + 1 < h && pick(4) == 0) join(id(x, y), id(x + 1, y + 1));
    }
  }
  return db;
}

const std::vector<std::string> kNone;

std::shared_ptr<const SpfRun> run_from(const TopologyDatabase& db, const std::string& from,
                                       const EndpointDict& e) {
  return shortest_path_run(HeadendStruct{from, "isis", "l2"}, e, kTopo, db, nullptr, kNone, kNone,
                           nullptr, nullptr, nullptr);
}

// The text next hops of a run towards `to`, as the resolution's walk builds them; absent at the
// walk's limit or when `to` is not reached.
std::optional<NexthopMap> text_next_hops(const SpfRun& run, const std::string& to) {
  const auto d = run.distance_of(to);
  if (!d || *d == kUnreachable) return std::nullopt;
  NexthopMap out;
  std::set<u32> seen{static_cast<u32>(run.index_of(to))};
  std::vector<u32> queue{static_cast<u32>(run.index_of(to))};
  int walked = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const u32 n = queue[head];
    if (run.preds_of(n).empty()) continue;
    for (const PredEntry& p : run.preds_of(n)) {
      out[std::string(run.name(p.node))][run.link(p.link).route_key] = std::string(run.name(n));
      if (seen.insert(p.node).second) queue.push_back(p.node);
    }
    if (++walked == 255) return std::nullopt;
  }
  return out;
}

// The comparison as the text resolution answers it.
bool text_answer(const NexthopMap& stored, const SpfRun& from, const std::string& node,
                 const std::string& anchor) {
  const auto d = from.distance_of(anchor);
  if (!d || *d == kUnreachable) return false;
  const std::optional<NexthopMap> fresh = text_next_hops(from, anchor);
  if (!fresh) return true;
  return next_hops_agree(stored, *fresh, node, anchor);
}

// The next hops reachable from `node`, as text.
NexthopMap reachable_part(const NexthopMap& stored, const std::string& node) {
  NexthopMap out;
  std::vector<std::string> todo{node};
  std::set<std::string> seen{node};
  while (!todo.empty()) {
    const std::string n = todo.back();
    todo.pop_back();
    auto it = stored.find(n);
    if (it == stored.end()) continue;
    out[n] = it->second;
    for (const auto& [key, next] : it->second) {
      if (seen.insert(next).second) todo.push_back(next);
    }
  }
  return out;
}

TEST(NextHopCompare, AnswersAsTheTextComparison) {
  int compared = 0;
  int quick = 0;
  int from_anchor = 0;
  for (u32 seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const int w = 3 + static_cast<int>(seed % 5);
    const int h = 3 + static_cast<int>(seed % 4);
    const TopologyDatabase db = grid(rng, w, h);
    CompiledViewCache views;
    std::vector<std::string> ids;
    for (const auto& [n, node] : db.at(kTopo).isis_l2_nodes) ids.push_back(n);
    auto any = [&] { return ids[rng() % ids.size()]; };
    NextHopCompareMemo memo;
    NextHopCompareMemo anchor_memo;
    anchor_memo.asks_before_search = 1;
    // (text part reachable from a node) -> interned id, across every stored map of the seed.
    std::map<std::pair<std::string, NexthopMap>, u32> ids_seen;
    for (int round = 0; round < 12; ++round) {
      const std::string head = any();
      const std::string end = any();
      const EndpointDict e = test::node_endpoint(end, "isis", "l2", kTopo);
      const auto path = run_from(db, head, e);
      ASSERT_TRUE(path);
      const std::optional<NexthopMap> stored_text = text_next_hops(*path, end);
      if (!stored_text) continue;
      const CompiledView& view = *path->view;
      IndexNexthops stored;
      ASSERT_EQ(run_next_hops(*path, static_cast<u32>(view.find(end)), stored), HopWalk::kBuilt);
      // What the policy stores: the table its text map gives, member for member.
      EXPECT_EQ(stored_next_hops(view, stored), NextHopTable(*stored_text)) << "seed " << seed;

      AnchorWalks walks;
      walks.start();
      std::vector<u32> interned;
      if (memo.intern(stored, view.node_count(), interned)) {
        for (const auto& [n, hops] : *stored_text) {
          const u32 got = interned[static_cast<u32>(view.find(n))];
          auto [it, added] =
              ids_seen.emplace(std::make_pair(n, reachable_part(*stored_text, n)), got);
          EXPECT_EQ(it->second, got) << "seed " << seed << " node " << n;
        }
      }

      for (const auto& [node, hops] : *stored_text) {
        for (const std::string& anchor : {end, any(), any()}) {
          const auto from = run_from(db, node, e);
          ASSERT_TRUE(from);
          ASSERT_EQ(from->view.get(), &view);
          const bool want = text_answer(*stored_text, *from, node, anchor);
          const u32 n = static_cast<u32>(view.find(node));
          const u32 a = static_cast<u32>(view.find(anchor));
          HopScratch closure;
          HopScratch scratch;
          bool got = false;
          switch (run_closure(*from, a, closure)) {
            case HopWalk::kUnreached:
              got = false;
              break;
            case HopWalk::kLimit:
              got = true;
              break;
            case HopWalk::kBuilt: {
              IndexNexthops fresh;
              ASSERT_EQ(run_next_hops(*from, a, fresh), HopWalk::kBuilt);
              got = index_next_hops_agree(stored, fresh, n, a, view.node_count(), scratch);
              if (auto q = closure_next_hops_agree(stored, *from, closure, n, a, scratch)) {
                ++quick;
                EXPECT_EQ(*q, got) << "seed " << seed << " " << node << " -> " << anchor;
              }
              break;
            }
          }
          EXPECT_EQ(got, want) << "seed " << seed << " " << node << " -> " << anchor;
          ++compared;
          if (walks.agrees(stored, *from, n, a, anchor_memo)) {
            ++from_anchor;
            EXPECT_TRUE(want) << "seed " << seed << " " << node << " -> " << anchor;
          }
        }
      }
    }
    // Ids of different parts differ.
    std::map<u32, std::pair<std::string, NexthopMap>> by_id;
    for (const auto& [part, got] : ids_seen) {
      auto [it, added] = by_id.emplace(got, part);
      EXPECT_TRUE(added || it->second == part) << "seed " << seed << ": one id, two parts";
    }
  }
  // The seeds reach both ways of answering: from the marks, and from the whole next hops where a
  // node's links share a route key.
  EXPECT_GT(compared, 1000);
  EXPECT_GT(quick, 100);
  EXPECT_LT(quick, compared);
  // And the anchor's distances tell many of them, not all (zero costs and shared route keys).
  EXPECT_GT(from_anchor, 100);
  EXPECT_LT(from_anchor, compared);
}

// An anchor's plain run stands for the search of its distances only where every least cost is
// the same both ways; then it gives exactly the searched distances.
TEST(NextHopCompare, AnchorRunStandsForTheReversedSearchOnlyOnSymmetricCosts) {
  for (const bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric);
    std::mt19937 rng(7);
    TopologyDatabase db = grid(rng, 5, 4);
    if (!symmetric) {
      // One link costs more one way than the other.
      IgpLink& l = db[kTopo].isis_links[id(0, 0)].front();
      *l.bgp_ls_attributes->igp_metric += 5;
    }
    CompiledViewCache views;
    const std::string a = id(2, 1);
    const auto run = run_from(db, a, test::node_endpoint(a, "isis", "l2", kTopo));
    ASSERT_TRUE(run);
    const CompiledView& view = *run->view;
    const u32 anchor = static_cast<u32>(view.find(a));
    NextHopCompareMemo offered;
    offered.offer_anchor_run(view, anchor, *run);
    EXPECT_EQ(offered.has_anchor_distances(anchor), symmetric);
    NextHopCompareMemo searched;
    const std::vector<i32>* want = searched.anchor_distances(view, anchor, true);
    ASSERT_TRUE(want);
    if (symmetric) {
      EXPECT_EQ(*offered.anchor_distances(view, anchor), *want);
    }
  }
}

// Texts a table keeps once although different nodes and links hold them: a route key that is a
// node id, one route key on links of two nodes, steps whose index order is not their text order.
TEST(StoredNextHops, SameTableAsTheTextMap) {
  TopologyDatabase db;
  Topology& t = db[kTopo];
  for (const char* n : {"S", "A", "B", "D"}) t.isis_l2_nodes[n] = test::node(16000, 8000);
  auto join = [&](const std::string& a, const std::string& b, const std::string& key) {
    IgpLink ab = test::link(a, b, 1);
    ab.route_key = key;
    t.isis_links[a].push_back(ab);
    t.isis_links[b].push_back(test::link(b, a, 1));
  };
  join("S", "B", "z");
  join("S", "A", "D");
  join("A", "D", "K");
  join("B", "D", "K");
  const EndpointDict e = test::node_endpoint("D", "isis", "l2", kTopo);
  const auto path = run_from(db, "S", e);
  ASSERT_TRUE(path);
  const std::optional<NexthopMap> text = text_next_hops(*path, "D");
  ASSERT_TRUE(text);
  ASSERT_EQ(text->at("S").size(), 2u);
  IndexNexthops stored;
  ASSERT_EQ(run_next_hops(*path, static_cast<u32>(path->view->find("D")), stored), HopWalk::kBuilt);
  const NextHopTable table = stored_next_hops(*path->view, stored);
  EXPECT_EQ(table, NextHopTable(*text));
  EXPECT_EQ(table.to_map(), *text);
}

}  // namespace
}  // namespace next_hop_compare_test
}  // namespace qv
