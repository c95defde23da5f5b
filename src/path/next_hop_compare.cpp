/*
 * Compares a policy's stored next hops with those of a shortest-path run, using compact per-node
 * indexes. run_next_hops walks back from the target over the run's predecessor entries into an
 * IndexNexthops. agree_walk then walks forward from a node over the stored hops: it goes on where
 * both sides agree and stops where the run's hops are just the stored links into the target. The
 * view's memo interns stored hops bottom-up, so answers can be kept by run, anchor and interned
 * id. It also keeps reverse-link distances to anchors, from which AnchorWalks answers plain runs
 * without walking them. Scratch objects reset by bumping an epoch, so each fill begins with
 * start().
 */
#include "path/next_hop_compare.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <tuple>
#include <utility>

#include "path/spf_link_rules.h"

namespace qv {

namespace {

// The walk gives up at its 255th node with predecessors, as walk_run does.
constexpr int kHopWalkLimit = 255;
// Predecessor lists up to this long are written as they come; longer ones skip repeated entries.
constexpr std::size_t kShortPredList = 8;

// Folds `v` into the running hash `h`. home() and intern_one() chain it over several values, so
// the order of the calls changes the result.
u64 mix(u64 h, u64 v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Restarts an epoch-stamped array: grows it to `n` and bumps the epoch, wiping it when the epoch
// wraps.
void restart(std::vector<u32>& stamps, u32& epoch, u32 n) {
  // New stamps are 0, and the epoch is bumped before any use, so it is never 0 while stamps are
  // compared and a fresh or wiped stamp never reads as seen. When the bump wraps from 0xffffffff
  // to 0, every stamp is cleared and the epoch restarts at 1, so no stamp from an earlier epoch
  // can match.
  if (stamps.size() < n) stamps.resize(n, 0);
  if (++epoch == 0) {
    std::fill(stamps.begin(), stamps.end(), 0);
    epoch = 1;
  }
}

}  // namespace

const std::vector<u32>& route_key_ids(const CompiledView& view) {
  std::vector<u32>& ids = view.route_key_ids;
  // The vector is filled once and cached on the view. With no links it stays empty, and there is
  // no link index to read it with.
  if (!ids.empty() || view.link_count() == 0) return ids;
  ids.resize(view.link_count());
  for (u32 n = 0; n < view.node_count(); ++n) {
    for (u32 k = view.first_link[n]; k < view.first_link[n + 1]; ++k) {
      // Each link is compared only with the earlier links of the same node, so the first match is
      // the smallest index. Example: links 4, 5 and 6 with route keys A, B, A give ids 4, 5, 4.
      ids[k] = k;
      for (u32 j = view.first_link[n]; j < k; ++j) {
        if (view.links[j]->route_key == view.links[k]->route_key) {
          ids[k] = j;
          break;
        }
      }
    }
  }
  return ids;
}

void IndexNexthops::start(u32 node_count) {
  // Bumping the epoch makes every node read as unwritten, so has() and of() see nothing until
  // finish() runs.
  restart(stamp_, epoch_, node_count);
  // begin_ and end_ are only grown. Stale values of nodes not written in this fill are ignored,
  // because has() requires the node's stamp to equal the new epoch.
  if (begin_.size() < node_count) {
    begin_.resize(node_count);
    end_.resize(node_count);
  }
  writes_.clear();
  entries_.clear();
  nodes_.clear();
}

void IndexNexthops::add(u32 node, u32 key, u32 next) {
  // seq is the write's position, which finish() uses to tell which of several writes for one node
  // and route key came last.
  writes_.push_back({node, key, next, static_cast<u32>(writes_.size())});
}

void IndexNexthops::finish() {
  // Sorting by node, then key, then seq puts each node's entries together in ascending key order,
  // with the latest write of a key last in its run. Example: writes (3, 7, a) then (3, 7, b) get
  // seq 0 and 1, and only (7, b) is kept.
  std::sort(writes_.begin(), writes_.end(), [](const Write& a, const Write& b) {
    if (a.node != b.node) return a.node < b.node;
    if (a.key != b.key) return a.key < b.key;
    return a.seq < b.seq;
  });
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    const Write& w = writes_[i];
    // The last write of a node and key is the one a map keeps.
    if (i + 1 < writes_.size() && writes_[i + 1].node == w.node && writes_[i + 1].key == w.key) {
      continue;
    }
    // The first kept entry of a node stamps it and records where its run of entries starts. nodes_
    // grows in ascending order because the writes are sorted by node.
    if (stamp_[w.node] != epoch_) {
      stamp_[w.node] = epoch_;
      begin_[w.node] = static_cast<u32>(entries_.size());
      nodes_.push_back(w.node);
    }
    entries_.push_back({w.key, w.next});
    // Updated on every entry, so after the loop it marks the end of the node's contiguous run.
    end_[w.node] = static_cast<u32>(entries_.size());
  }
}

std::span<const HopEntry> IndexNexthops::of(u32 node) const {
  if (!has(node)) return {};
  return {entries_.data() + begin_[node], entries_.data() + end_[node]};
}

HopWalk run_next_hops(const SpfRun& run, u32 target, IndexNexthops& out) {
  const CompiledView& view = *run.view;
  // An unreachable target leaves `out` untouched. On kLimit, `out` has been started but not
  // finished, so it is only readable after kBuilt.
  if (run.dist[target] == kUnreachable) return HopWalk::kUnreached;
  const std::vector<u32>& keys = route_key_ids(view);
  out.start(view.node_count());
  // The visit marks and the queue are the memo's `scratch`, restarted here for this walk.
  HopScratch& seen = next_hop_compare_memo(view).scratch;
  seen.start(view.node_count());
  seen.first_visit(target);
  std::vector<u32>& queue = seen.queue;
  queue.push_back(target);
  int walked = 0;
  std::vector<std::pair<u32, u32>> written;
  // Breadth-first: the queue only grows and head moves along it, so each node is expanded once, in
  // the order it was first reached.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const u32 n = queue[head];
    std::span<const PredEntry> entries = run.preds_of(n);
    if (entries.empty()) continue;
    // An explicit path that comes back repeats a node's entries once per leg; a write repeated
    // within one node's entries changes nothing, as they all lead to that node.
    const bool long_list = entries.size() > kShortPredList;
    // Lists of at most eight entries are written whole, repeats included, since finish() keeps one
    // entry per node and key either way. Longer lists are checked against `written`, the pairs
    // already written for this node, so each pair is added once.
    written.clear();
    for (const PredEntry& e : entries) {
      const std::pair<u32, u32> write{e.node, keys[e.link]};
      if (long_list) {
        if (std::find(written.begin(), written.end(), write) != written.end()) continue;
        written.push_back(write);
      }
      // The key is the route-key id, not the link index, so two links of one node with the same
      // route key collapse into one entry, as in a NexthopMap.
      out.add(e.node, keys[e.link], n);
      if (seen.first_visit(e.node)) queue.push_back(e.node);
    }
    // Only nodes with predecessor entries count. The check follows the expansion, so a walk whose
    // 255th such node is also its last still returns kLimit.
    if (++walked == kHopWalkLimit) return HopWalk::kLimit;
  }
  out.finish();
  return HopWalk::kBuilt;
}

HopWalk run_closure(const SpfRun& run, u32 target, HopScratch& closure) {
  if (run.dist[target] == kUnreachable) return HopWalk::kUnreached;
  // This is the same walk as run_next_hops, with the same limit, but it only marks nodes.
  // closure_hops later reads these marks to rebuild next hops on demand.
  closure.start(run.view->node_count());
  closure.first_visit(target);
  std::vector<u32>& queue = closure.queue;
  queue.push_back(target);
  int walked = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    std::span<const PredEntry> entries = run.preds_of(queue[head]);
    if (entries.empty()) continue;
    for (const PredEntry& e : entries) {
      if (closure.first_visit(e.node)) queue.push_back(e.node);
    }
    if (++walked == kHopWalkLimit) return HopWalk::kLimit;
  }
  return HopWalk::kBuilt;
}

namespace {

// The run's next hops of `n` into the marked nodes, as run_next_hops would give them; false when
// two of n's links share a route key.
bool closure_hops(const SpfRun& run, const std::vector<u32>& keys, const HopScratch& closure, u32 n,
                  std::vector<HopEntry>& out) {
  out.clear();
  const CompiledView& view = *run.view;
  for (u32 k = view.first_link[n]; k < view.first_link[n + 1]; ++k) {
    // A link whose id is not its own index shares a route key with an earlier link of n. Which of
    // the two a map keeps depends on the walk's order, so the node cannot be answered here.
    if (keys[k] != k) return false;
    const i32 t = view.target[k];
    // Links with no target node, or into a node outside the walk, give no next hop.
    if (t < 0 || !closure.seen(static_cast<u32>(t))) continue;
    // The link is a next hop only if the run recorded it as a predecessor entry of its target.
    for (const PredEntry& e : run.preds_of(static_cast<u32>(t))) {
      if (e.node == n && e.link == k) {
        // Since keys[k] equals k here, k serves as the route-key id, and the entries come out in
        // ascending key order, as in IndexNexthops.
        out.push_back({k, static_cast<u32>(t)});
        break;
      }
    }
  }
  return true;
}

}  // namespace

HopStep compare_hops(std::span<const HopEntry> s, std::span<const HopEntry> f, u32 anchor) {
  if (std::equal(s.begin(), s.end(), f.begin(), f.end())) return HopStep::kSame;
  // They differ here: the run's next hops must be exactly the stored links into the anchor.
  std::size_t i = 0;
  // Example with anchor a: stored {(2, a), (5, x)} against fresh {(2, a)} gives kIntoAnchor, while
  // fresh {(5, a)} gives kDiffer. An empty fresh list whose stored list has no link into the
  // anchor also gives kIntoAnchor, so callers rule out empty fresh lists first.
  for (const HopEntry& h : s) {
    if (h.next != anchor) continue;
    if (i == f.size() || !(f[i] == h)) return HopStep::kDiffer;
    ++i;
  }
  // Every fresh entry must have been matched, so having fewer stored links into the anchor than
  // fresh entries also differs.
  return i == f.size() ? HopStep::kIntoAnchor : HopStep::kDiffer;
}

namespace {

// The walk of next_hops_agree over the stored next hops from `node`; `fresh(n)` gives the run's
// next hops of n (empty when it has none), or nothing when it cannot tell, which ends the walk.
template <class Fresh>
std::optional<bool> agree_walk(const IndexNexthops& stored, u32 node, u32 target, u32 node_count,
                               HopScratch& scratch, Fresh&& fresh) {
  // Breadth-first from `node`, and `target` itself is never compared. Every branch reached through
  // agreeing nodes must agree too, so one kDiffer anywhere decides false.
  scratch.start(node_count);
  scratch.first_visit(node);
  std::vector<u32>& queue = scratch.queue;
  queue.push_back(node);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const u32 n = queue[head];
    if (n == target) continue;
    const std::optional<std::span<const HopEntry>> got = fresh(n);
    if (!got) return std::nullopt;
    const std::span<const HopEntry> f = *got;
    // A node other than the target with no run next hops, or no stored ones, cannot agree.
    if (f.empty() || !stored.has(n)) return false;
    const std::span<const HopEntry> s = stored.of(n);
    switch (compare_hops(s, f, target)) {
      case HopStep::kSame:
        for (const HopEntry& h : s) {
          // The walk follows the stored next hops only on full agreement. With kIntoAnchor the
          // branch ends at this node.
          if (scratch.first_visit(h.next)) queue.push_back(h.next);
        }
        break;
      case HopStep::kIntoAnchor:
        break;
      case HopStep::kDiffer:
        return false;
    }
  }
  return true;
}

}  // namespace

std::optional<bool> closure_next_hops_agree(const IndexNexthops& stored, const SpfRun& run,
                                            const HopScratch& closure, u32 node, u32 target,
                                            HopScratch& scratch) {
  const std::vector<u32>& keys = route_key_ids(*run.view);
  // The run's next hops of each asked node are rebuilt into the memo's `row`. The span handed back
  // points into it and is used before the next node is asked.
  std::vector<HopEntry>& f = next_hop_compare_memo(*run.view).row;
  return agree_walk(stored, node, target, run.view->node_count(), scratch,
                    [&](u32 n) -> std::optional<std::span<const HopEntry>> {
                      if (!closure_hops(run, keys, closure, n, f)) return std::nullopt;
                      return std::span<const HopEntry>(f);
                    });
}

void HopScratch::start(u32 node_count) {
  restart(seen_, epoch_, node_count);
  queue.clear();
}

bool HopScratch::first_visit(u32 node) {
  // `node` must be below the node_count given to start(), as seen_ is not grown here.
  if (seen_[node] == epoch_) return false;
  seen_[node] = epoch_;
  return true;
}

bool index_next_hops_agree(const IndexNexthops& stored, const IndexNexthops& fresh, u32 node,
                           u32 target, u32 node_count, HopScratch& scratch) {
  // The fresh lookup always gives a span, so agree_walk never ends with nothing here and the
  // dereference always finds a value.
  return *agree_walk(
      stored, node, target, node_count, scratch,
      [&](u32 n) -> std::optional<std::span<const HopEntry>> { return fresh.of(n); });
}

std::size_t FlatTable::home(u64 a, u64 b) const {
  // slots_ is 1024 and then doubled, so its size is a power of two and masking picks a slot. The
  // bits above the low 20 of the product are used. find() and set() check that slots_ is not empty
  // first.
  const u64 h = mix(mix(0, a), b) * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(h >> 20) & (slots_.size() - 1);
}

u32 FlatTable::find(u64 a, u64 b) const {
  if (slots_.empty()) return kMissing;
  // Linear probing stops at the first empty slot. put() keeps the table at most half full and
  // slots are only emptied all at once, so every chain ends at an empty slot. For this reason
  // kMissing cannot be stored as a value.
  for (std::size_t i = home(a, b);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[i];
    if (s.value == kMissing) return kMissing;
    if (s.a == a && s.b == b) return s.value;
  }
}

void FlatTable::put(u64 a, u64 b, u32 value) {
  // The table grows before an insert would fill more than half the slots. Example: with 1024 slots
  // and 512 used, 2 * 513 > 1024, so it becomes 2048 slots and every filled slot is put again,
  // which also rebuilds `filled_`.
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{0, 0, kMissing});
    used_ = 0;
    filled_.clear();
    for (const Slot& s : old) {
      if (s.value != kMissing) put(s.a, s.b, s.value);
    }
  }
  // This does not look for the key itself, which is why the key must be missing.
  std::size_t i = home(a, b);
  while (slots_[i].value != kMissing) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = Slot{a, b, value};
  filled_.push_back(static_cast<u32>(i));
  ++used_;
}

void FlatTable::set(u64 a, u64 b, u32 value) {
  // The key is looked up along its probe chain first and only put when absent, so set() never adds
  // a second copy.
  if (!slots_.empty()) {
    for (std::size_t i = home(a, b);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.value == kMissing) break;
      if (s.a == a && s.b == b) {
        s.value = value;
        return;
      }
    }
  }
  put(a, b, value);
}

void FlatTable::clear() {
  if (used_ == 0) return;
  // Only the slots listed in `filled_` are reset, so the cost follows what was put since the last
  // clear, not the capacity.
  for (u32 i : filled_) slots_[i] = Slot{0, 0, kMissing};
  filled_.clear();
  used_ = 0;
}

std::optional<bool> NextHopCompareMemo::answer(u64 run_serial, u32 anchor, u32 id) const {
  // The second key part packs the anchor into the high 32 bits and the id into the low ones; for
  // example, anchor 3 and id 9 give 0x0000000300000009. Answers are stored as 1 or 0.
  const u32 v = answers_.find(run_serial, (u64{anchor} << 32) | id);
  if (v == FlatTable::kMissing) return std::nullopt;
  return v != 0;
}

void NextHopCompareMemo::keep(u64 run_serial, u32 anchor, u32 id, bool value) {
  // This uses put(), whose key must be absent, so each (run, anchor, id) can be kept once.
  answers_.put(run_serial, (u64{anchor} << 32) | id, value ? 1 : 0);
}

u32 NextHopCompareMemo::intern_one(u32 node, const std::vector<HopEntry>& children) {
  // The hash covers the node, the row's length and every (key, next id) pair in order. Equal
  // hashes are only candidates, confirmed by comparing the rows element by element.
  u64 h = mix(node, children.size());
  for (const HopEntry& c : children) h = mix(mix(h, c.key), c.next);
  const u32 first = by_hash_.find(node, h);
  for (u32 id = first; id != kNone; id = next_same_[id]) {
    const Interned& in = interned_[id];
    if (in.count == children.size() &&
        std::equal(children.begin(), children.end(), children_.begin() + in.first)) {
      return id;
    }
  }
  // A new id is the next index. Its row is appended to the flat `children_` and found again
  // through `first` and `count`.
  const u32 id = static_cast<u32>(interned_.size());
  interned_.push_back(
      {node, static_cast<u32>(children_.size()), static_cast<u32>(children.size())});
  children_.insert(children_.end(), children.begin(), children.end());
  if (first == kNone) {
    next_same_.push_back(kNone);
    by_hash_.put(node, h, id);
  } else {
    // Behind the first of its key, so the table keeps pointing at the chain's head.
    next_same_.push_back(next_same_[first]);
    // Example: a chain 4 -> none gains 9 as 4 -> 9 -> none.
    next_same_[first] = id;
  }
  return id;
}

bool NextHopCompareMemo::intern(const IndexNexthops& stored, u32 node_count,
                                std::vector<u32>& ids) {
  // Depth-first, post-order over the stored next hops: a node's row is interned only after every
  // node it leads to has an id. Rows therefore hold children's ids, and equal ids mean equal
  // reachable next hops.
  ids.assign(node_count, kNone);
  state_.assign(node_count, 0);  // 1 on the stack, 2 interned
  for (u32 root : stored.nodes()) {
    if (state_[root] == 2) continue;
    stack_.clear();
    stack_.emplace_back(root, 0);
    state_[root] = 1;
    while (!stack_.empty()) {
      auto& [n, i] = stack_.back();
      const std::span<const HopEntry> hops = stored.of(n);
      if (i < hops.size()) {
        const u32 next = hops[i++].next;
        // Reaching a node still on the stack is a cycle, for which bottom-up ids cannot exist.
        // `ids` keeps whatever was assigned so far.
        if (state_[next] == 1) return false;
        if (state_[next] == 0) {
          state_[next] = 1;
          // The reference into stack_ taken above is not used after this emplace_back, which may
          // move the stack.
          stack_.emplace_back(next, 0);
        }
        continue;
      }
      // A node with no stored entries has an empty span and is interned with an empty row.
      row_.clear();
      for (const HopEntry& h : hops) row_.push_back({h.key, ids[h.next]});
      ids[n] = intern_one(n, row_);
      state_[n] = 2;
      stack_.pop_back();
    }
  }
  return true;
}

void NextHopCompareMemo::reverse_links(const CompiledView& view) {
  const u32 n = view.node_count();
  // Links with a negative cost or no target are the ones a plain run does not use, and they are
  // left out of the reversed lists.
  const std::vector<i32>& cost = plain_link_costs(view, std::nullopt);
  into_first_.assign(n + 1, 0);
  source_.assign(view.link_count(), 0);
  zero_into_.assign(n, 0);
  for (u32 u = 0; u < n; ++u) {
    for (u32 k = view.first_link[u]; k < view.first_link[u + 1]; ++k) {
      source_[k] = u;
      if (cost[k] < 0 || view.target[k] < 0) continue;
      const u32 t = static_cast<u32>(view.target[k]);
      // Counts each target's incoming links at t + 1, so the prefix sum below turns into_first_[t]
      // into the start of t's block. Example: two links into node 0 and one into node 1 give
      // counts 0, 2, 1 and starts 0, 2, 3.
      ++into_first_[t + 1];
      if (cost[k] == 0) zero_into_[t] = 1;
    }
  }
  for (u32 i = 0; i < n; ++i) into_first_[i + 1] += into_first_[i];
  into_links_.resize(into_first_[n]);
  // next[t] is the write cursor of t's block. Links are placed in index order, so each block lists
  // its links in ascending order.
  std::vector<u32> next(into_first_.begin(), into_first_.end() - 1);
  for (u32 k = 0; k < view.link_count(); ++k) {
    if (cost[k] < 0 || view.target[k] < 0) continue;
    into_links_[next[static_cast<u32>(view.target[k])]++] = k;
  }
  // Sized to the node count, which anchor_distances and offer_anchor_run check to tell whether the
  // reversed links are built. All distances start empty.
  anchor_asks_.assign(n, 0);
  anchor_dist_.assign(n, {});
}

const std::vector<i32>* NextHopCompareMemo::anchor_distances(const CompiledView& view, u32 anchor,
                                                             bool at_once) {
  // Distances of at most this many nodes are kept per view (64 MB).
  constexpr std::size_t kKeptDistances = std::size_t{16} << 20;
  const u32 n = view.node_count();
  if (anchor_asks_.size() != n) reverse_links(view);
  std::vector<i32>& d = anchor_dist_[anchor];
  if (!d.empty()) return &d;
  // A search over the view costs about what n / 128 walks back over a path of dozens of nodes do.
  const u32 asks = asks_before_search != 0 ? asks_before_search : std::max<u32>(8, n / 128);
  // Because of the pre-increment, the first asks - 1 calls return null and the call that brings
  // the count to `asks` searches. A call with `at_once` still counts as an ask.
  if (++anchor_asks_[anchor] < asks && !at_once) return nullptr;
  // Once n more distances would pass the bound, nothing is kept and null is returned, while asks
  // keep counting.
  if (kept_distances_ + n > kKeptDistances) return nullptr;
  kept_distances_ += n;
  const std::vector<i32>& cost = plain_link_costs(view, std::nullopt);
  d.assign(n, kUnreachable);
  // Dijkstra from the anchor over the reversed links. Relaxing link k from s into u sets d[s] to
  // d[u] + cost[k] when smaller, so d ends with each node's least cost to the anchor. Stale queue
  // entries, whose distance is no longer d[u], are skipped.
  d[anchor] = 0;
  using Entry = std::pair<i64, u32>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  queue.emplace(0, anchor);
  while (!queue.empty()) {
    const auto [du, u] = queue.top();
    queue.pop();
    if (du != d[u]) continue;
    for (u32 i = into_first_[u]; i < into_first_[u + 1]; ++i) {
      const u32 k = into_links_[i];
      const u32 s = source_[k];
      const i64 nd = du + cost[k];
      if (nd < d[s]) {  // a sum of kUnreachable or more never is
        d[s] = static_cast<i32>(nd);
        queue.emplace(nd, s);
      }
    }
  }
  return &d;
}

void NextHopCompareMemo::offer_anchor_run(const CompiledView& view, u32 anchor, const SpfRun& run) {
  constexpr std::size_t kKeptDistances = std::size_t{16} << 20;  // as anchor_distances keeps
  const u32 n = view.node_count();
  // Only a plain run of this very view, rooted at the anchor and with a distance for every node,
  // is taken.
  if (run.view.get() != &view || !run.plain || run.head < 0 ||
      static_cast<u32>(run.head) != anchor || run.dist.size() != n) {
    return;
  }
  if (anchor_asks_.size() != n) reverse_links(view);
  // Distances already made are never replaced, and the same bound as in anchor_distances applies.
  if (!anchor_dist_[anchor].empty() || kept_distances_ + n > kKeptDistances) return;
  if (!symmetric_) {
    // The least cost of each (from, to) pair of nodes, over the links a plain run uses.
    const std::vector<i32>& cost = plain_link_costs(view, std::nullopt);
    std::vector<std::tuple<u32, u32, i32>> least;
    for (u32 k = 0; k < view.link_count(); ++k) {
      if (cost[k] < 0 || view.target[k] < 0) continue;
      least.emplace_back(source_[k], static_cast<u32>(view.target[k]), cost[k]);
    }
    // Sorting puts each (from, to) pair's costs in ascending order, and unique keeps the first of
    // each pair, which is its least cost. Example: links A->B at 5 and at 3 leave (A, B, 3).
    std::sort(least.begin(), least.end());
    least.erase(std::unique(least.begin(), least.end(),
                            [](const auto& a, const auto& b) {
                              return std::get<0>(a) == std::get<0>(b) &&
                                     std::get<1>(a) == std::get<1>(b);
                            }),
                least.end());
    // Kept costs are never negative, so -1 sorts before any entry of the reversed pair and
    // lower_bound lands on it when it exists. Every pair needs a reverse with the same least cost,
    // and this is worked out once per memo.
    symmetric_ = std::all_of(least.begin(), least.end(), [&](const auto& e) {
      auto back = std::lower_bound(least.begin(), least.end(),
                                   std::make_tuple(std::get<1>(e), std::get<0>(e), i32{-1}));
      return back != least.end() && std::get<0>(*back) == std::get<1>(e) &&
             std::get<1>(*back) == std::get<0>(e) && std::get<2>(*back) == std::get<2>(e);
    });
  }
  // In that case the distances from the anchor equal the distances to it, and the run's distances
  // are copied in.
  if (!*symmetric_) return;
  kept_distances_ += n;
  anchor_dist_[anchor] = run.dist;
}

bool AnchorWalks::agrees(const IndexNexthops& stored, const SpfRun& run, u32 node, u32 anchor,
                         NextHopCompareMemo& memo) {
  // The distances describe only a plain run, and only the run rooted at `node` is being compared.
  if (!run.plain || run.head < 0 || static_cast<u32>(run.head) != node) return false;
  if (run.dist[anchor] == kUnreachable) return false;
  // anchor_distances runs reverse_links when needed, which fills zero_into_ for zero_cost_into
  // below.
  const std::vector<i32>* to_anchor = memo.anchor_distances(*run.view, anchor);
  // A link into the root at no cost would be a shortest-path link the run keeps no entry for.
  if (!to_anchor || memo.zero_cost_into(node)) return false;
  return walk(stored, *run.view, *to_anchor, node, anchor);
}

bool AnchorWalks::agrees_unmade(const IndexNexthops& stored, const CompiledView& view, u32 node,
                                u32 anchor, NextHopCompareMemo& memo) {
  // Not searching the anchor's distances would mean making the run.
  const std::vector<i32>* to_anchor = memo.anchor_distances(view, anchor, true);
  // The run would reach the anchor exactly when the anchor's reversed search reached the node.
  if (!to_anchor || (*to_anchor)[node] == kUnreachable || memo.zero_cost_into(node)) return false;
  return walk(stored, view, *to_anchor, node, anchor);
}

bool AnchorWalks::walk(const IndexNexthops& stored, const CompiledView& view,
                       const std::vector<i32>& to_anchor, u32 root, u32 anchor) {
  // Results are kept per (anchor, node) and hold across roots, because a node's part does not
  // depend on where the walk started. start() clears them for new stored hops.
  const u32 known = state_.find(anchor, root);
  if (known != FlatTable::kMissing) return known == 1;
  // The walk's part at n: 1 or 2 when it ends there, 0 when it goes on to n's next hops.
  auto enter = [&](u32 n) -> u32 {
    if (n == anchor) return 1;
    // A node the walk cannot follow is marked not known to agree. This covers a node with no
    // stored hops, shared route keys, no path to the anchor, or no link on a shortest path.
    if (!stored.has(n) || !anchor_next_hops(view, to_anchor, n, row_) || row_.empty()) return 2;
    switch (compare_hops(stored.of(n), row_, anchor)) {
      case HopStep::kSame:
        break;
      case HopStep::kIntoAnchor:
        return 1;
      case HopStep::kDiffer:
        return 2;
    }
    // Marked 3 while its next hops are being walked, so meeting it again from below counts as a
    // cycle.
    state_.set(anchor, n, 3);
    stack_.emplace_back(n, 0);
    return 0;
  };
  stack_.clear();
  if (const u32 v = enter(root); v != 0) {
    state_.set(anchor, root, v);
    return v == 1;
  }
  while (!stack_.empty()) {
    auto& [n, next] = stack_.back();
    const std::span<const HopEntry> hops = stored.of(n);
    // Every next hop of n agreed, so n agrees.
    if (next == hops.size()) {
      state_.set(anchor, n, 1);
      stack_.pop_back();
      continue;
    }
    const u32 s = hops[next++].next;
    u32 v = state_.find(anchor, s);
    if (v == FlatTable::kMissing) {
      v = enter(s);
      // A node that agrees at its own step was pushed, so its next hops are walked before the walk
      // returns to n.
      if (v == 0) continue;
      state_.set(anchor, s, v);
    }
    if (v == 1) continue;
    // Not known to agree, or a cycle (which the walk would cross): nothing on the stack is known.
    for (const auto& [m, unused] : stack_) state_.set(anchor, m, 2);
    stack_.clear();
    return false;
  }
  return true;
}

bool anchor_next_hops(const CompiledView& view, const std::vector<i32>& to_anchor, u32 n,
                      std::vector<HopEntry>& out) {
  out.clear();
  // Example: with dn = 10, a link of cost 4 into t with to_anchor[t] = 6 is a next hop, and one of
  // cost 5 is not. The sum is taken in i64, so two i32 values cannot overflow it.
  const i32 dn = to_anchor[n];
  if (dn == kUnreachable) return false;
  const std::vector<u32>& keys = route_key_ids(view);
  const std::vector<i32>& cost = plain_link_costs(view, std::nullopt);
  for (u32 k = view.first_link[n]; k < view.first_link[n + 1]; ++k) {
    // As in closure_hops, a shared route key makes the node unanswerable. Links come out in
    // ascending index, which is also key order since keys[k] equals k.
    if (keys[k] != k) return false;
    if (cost[k] < 0 || view.target[k] < 0) continue;
    const u32 t = static_cast<u32>(view.target[k]);
    if (to_anchor[t] == kUnreachable || i64{cost[k]} + to_anchor[t] != dn) continue;
    out.push_back({k, t});
  }
  return true;
}

NextHopCompareMemo& next_hop_compare_memo(const CompiledView& view) {
  // The memo is made on first use and held by shared_ptr on the view, so every caller of one view
  // gets the same memo and its kept answers.
  if (!view.compare_memo) view.compare_memo = std::make_shared<NextHopCompareMemo>();
  return *view.compare_memo;
}

}  // namespace qv
