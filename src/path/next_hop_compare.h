#pragma once

// next_hops_agree on a compiled view's indexes. A policy's stored next hops and a plain run's next
// hops towards an anchor are kept per node as (route-key id, next node) pairs; the answers are
// shared by every policy of a recalculation run through the view's memo, keyed by the run, the
// anchor and the stored next hops reachable from the compared node (interned, so equal keys mean
// equal next hops, not just equal hashes).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "path/spf_run.h"

namespace qv {

// One next hop: the route-key id of the link (route_key_ids) and the node it leads to.
struct HopEntry {
  u32 key;
  u32 next;
  bool operator==(const HopEntry&) const = default;
};

// Per link index, the smallest index of a link of the same node with the same route key: the id
// two links share when a NexthopMap would give them one entry. Made on first use.
const std::vector<u32>& route_key_ids(const CompiledView& view);

// The next hops of some nodes of one view, as a NexthopMap holds them: one entry per node and
// route key, the last one written winning, sorted by route-key id. Reused between fills.
class IndexNexthops {
 public:
  void start(u32 node_count);
  void add(u32 node, u32 key, u32 next);
  void finish();

  bool has(u32 node) const { return node < stamp_.size() && stamp_[node] == epoch_; }
  std::span<const HopEntry> of(u32 node) const;
  // Nodes with entries, ascending.
  const std::vector<u32>& nodes() const { return nodes_; }

 private:
  struct Write {
    u32 node;
    u32 key;
    u32 next;
    u32 seq;
  };
  std::vector<Write> writes_;
  std::vector<HopEntry> entries_;
  std::vector<u32> nodes_;
  std::vector<u32> stamp_;
  std::vector<u32> begin_;
  std::vector<u32> end_;
  u32 epoch_ = 0;
};

// How a walk back from a node of a run ended.
enum class HopWalk { kUnreached, kLimit, kBuilt };

// The next hops of `run` towards `target` (a walk back from it, each node once, giving up at its
// 255th node with predecessors), as walk_run builds them.
HopWalk run_next_hops(const SpfRun& run, u32 target, IndexNexthops& out);

// Scratch of the comparisons, reused: seen marks stamped by an epoch and a queue.
class HopScratch {
 public:
  void start(u32 node_count);
  bool first_visit(u32 node);
  bool seen(u32 node) const { return seen_[node] == epoch_; }
  std::vector<u32> queue;

 private:
  std::vector<u32> seen_;
  u32 epoch_ = 0;
};

// next_hops_agree on indexes.
bool index_next_hops_agree(const IndexNexthops& stored, const IndexNexthops& fresh, u32 node,
                           u32 target, u32 node_count, HopScratch& scratch);

// The nodes the walk of run_next_hops reaches (marked in `closure`), without the next hops.
HopWalk run_closure(const SpfRun& run, u32 target, HopScratch& closure);

// index_next_hops_agree with the run's next hops read from the run and the marks of
// run_closure where the walk asks for them; absent when a node asked for has two links with one
// route key (which one a map keeps depends on the walk's order).
std::optional<bool> closure_next_hops_agree(const IndexNexthops& stored, const SpfRun& run,
                                            const HopScratch& closure, u32 node, u32 target,
                                            HopScratch& scratch);

// A hash table of 128-bit keys to u32 values with open addressing: the comparisons look it up
// millions of times per run, so it keeps keys and values in one flat array.
class FlatTable {
 public:
  static constexpr u32 kMissing = 0xffffffffu;
  u32 find(u64 a, u64 b) const;
  void put(u64 a, u64 b, u32 value);  // the key must be missing
  void set(u64 a, u64 b, u32 value);  // puts, or replaces the value
  void clear();                       // keeps the capacity

 private:
  struct Slot {
    u64 a;
    u64 b;
    u32 value;  // kMissing in an empty slot
  };
  std::size_t home(u64 a, u64 b) const;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  // The filled slots, so that clearing a table grown large for one use costs what this use put.
  std::vector<u32> filled_;
};

// The comparisons of one view for the length of its life (one recalculation run when the views
// are cached): stored next hops interned bottom-up, and the answers by (run, anchor, interned
// next hops of the compared node).
class NextHopCompareMemo {
 public:
  static constexpr u32 kNone = 0xffffffffu;

  // Interned ids of every node of `stored` and of the nodes they lead to, by node index (kNone
  // elsewhere); false when the next hops have a cycle, which leaves no ids.
  bool intern(const IndexNexthops& stored, u32 node_count, std::vector<u32>& ids);

  std::optional<bool> answer(u64 run_serial, u32 anchor, u32 id) const;
  void keep(u64 run_serial, u32 anchor, u32 id, bool answer);

  // The distance of every node to `anchor` over the links a plain run uses, at their costs (a
  // search on the links reversed). Made once the anchor has been asked for about as often as one
  // search costs in walks back, and while the kept distances stay within a bound; null before and
  // beyond. `at_once`: without waiting for the asks, where the alternative is a search anyway.
  const std::vector<i32>* anchor_distances(const CompiledView& view, u32 anchor,
                                           bool at_once = false);
  // Asks before an anchor's search; 0 sizes it by the view.
  u32 asks_before_search = 0;
  // Whether the anchor's distances are made.
  bool has_anchor_distances(u32 anchor) const {
    return anchor < anchor_dist_.size() && !anchor_dist_[anchor].empty();
  }
  // Takes the anchor's distances from `run`, the plain run rooted at it in `view`, when the
  // view's links cost the same both ways (the least cost from one node to another equals the
  // least back): the distances from the anchor are then the distances to it, and no search of
  // the reversed links is needed.
  void offer_anchor_run(const CompiledView& view, u32 anchor, const SpfRun& run);
  // Whether a link a plain run uses leads into `node` at no cost (known once anchor_distances was
  // asked).
  bool zero_cost_into(u32 node) const { return zero_into_[node] != 0; }

  // Scratch of the comparisons made on a memo miss.
  IndexNexthops fresh;
  HopScratch closure;
  HopScratch scratch;
  std::vector<HopEntry> row;

 private:
  // An interned node: its index and its next hops as (route-key id, interned id of the next
  // node), in `children_`.
  struct Interned {
    u32 node;
    u32 first;
    u32 count;
  };
  u32 intern_one(u32 node, const std::vector<HopEntry>& children);

  FlatTable answers_;
  std::vector<Interned> interned_;
  std::vector<HopEntry> children_;
  // By (node, hash of its row): the first interned id with that key; rows that collide chain
  // through `next_same_`.
  FlatTable by_hash_;
  std::vector<u32> next_same_;
  // The links a plain run uses reversed: by target node, the link indexes and their sources.
  void reverse_links(const CompiledView& view);
  std::vector<u32> into_first_;
  std::vector<u32> into_links_;
  std::vector<u32> source_;
  std::vector<std::uint8_t> zero_into_;
  std::vector<u32> anchor_asks_;
  std::vector<std::vector<i32>> anchor_dist_;
  std::size_t kept_distances_ = 0;
  std::optional<bool> symmetric_;  // whether the view's least costs are the same both ways
  // Scratch of intern().
  std::vector<std::uint8_t> state_;
  std::vector<std::pair<u32, u32>> stack_;
  std::vector<HopEntry> row_;
};

// Comparisons of plain runs told from their anchors' distances instead of walks back over the
// runs, for one policy's stored next hops: with no link into the run's root at no cost, the run's
// next hops of a node on its shortest path to the anchor are the node's links on a shortest path
// to the anchor, whatever the root. So the walk from a node agrees the same in every run, and each
// node's part is worked out once per anchor.
class AnchorWalks {
 public:
  // For new stored next hops.
  void start() { state_.clear(); }
  // Whether the comparison from `node` (the root of `run`) towards `anchor` answers true; false
  // when the distances cannot tell, and the run must answer.
  bool agrees(const IndexNexthops& stored, const SpfRun& run, u32 node, u32 anchor,
              NextHopCompareMemo& memo);
  // The same for the plain run rooted at `node` (mt 0) in `view`, before it is made.
  bool agrees_unmade(const IndexNexthops& stored, const CompiledView& view, u32 node, u32 anchor,
                     NextHopCompareMemo& memo);

 private:
  bool walk(const IndexNexthops& stored, const CompiledView& view,
            const std::vector<i32>& to_anchor, u32 root, u32 anchor);
  // By (anchor, node): 1 the walk from the node agrees, 2 not known to, 3 being worked out.
  FlatTable state_;
  std::vector<std::pair<u32, u32>> stack_;  // node, index of its next stored hop to look at
  std::vector<HopEntry> row_;
};

// The next hops of `n` towards the anchor whose distances `to_anchor` holds, as a plain run rooted
// at a node without a link into it at no cost gives them where n lies on its shortest path to the
// anchor: the links of n on a shortest path to the anchor, in `out`. False when two of n's links
// share a route key, or n does not reach the anchor.
bool anchor_next_hops(const CompiledView& view, const std::vector<i32>& to_anchor, u32 n,
                      std::vector<HopEntry>& out);

// The part of the comparison's walk at `n` that does not depend on where it started: whether the
// stored next hops equal the fresh ones (the walk goes on to them), else whether the fresh ones
// are exactly the stored links into the anchor (the walk ends well here).
enum class HopStep { kSame, kIntoAnchor, kDiffer };
HopStep compare_hops(std::span<const HopEntry> stored, std::span<const HopEntry> fresh, u32 anchor);

// The memo of a view, made on first use.
NextHopCompareMemo& next_hop_compare_memo(const CompiledView& view);

}  // namespace qv
