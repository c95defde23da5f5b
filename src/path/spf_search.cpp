#include "path/spf_search.h"

#include <algorithm>
#include <cstdio>

namespace qv {

namespace {

// (cost, node index) packed so that integer order is pair order; node indexes follow id order.
u64 pack(i64 cost, u32 node) { return (static_cast<u64>(cost) << 32) | node; }
i64 cost_of(u64 key) { return static_cast<i64>(key >> 32); }
u32 node_of(u64 key) { return static_cast<u32>(key & 0xFFFFFFFFu); }

// The queue of the lowest-first search: a cost pushed is never below the last one popped, so costs
// wait in buckets by the highest bit in which they differ from it. A pop that finds none equal to
// it spreads the lowest non-empty bucket out again around that bucket's smallest key. Equal costs
// come out in any order, which the distances do not depend on.
class CostQueue {
 public:
  bool empty() const { return size_ == 0; }

  void push(u32 cost, u32 node) {
    buckets_[bucket(cost)].push_back(pack(cost, node));
    ++size_;
  }

  // The entry of least cost.
  u64 pop() {
    if (buckets_[0].empty()) {
      std::size_t i = 1;
      while (buckets_[i].empty()) ++i;
      std::vector<u64>& from = buckets_[i];
      last_ = static_cast<u32>(cost_of(*std::min_element(from.begin(), from.end())));
      for (u64 key : from) buckets_[bucket(static_cast<u32>(cost_of(key)))].push_back(key);
      from.clear();
    }
    const u64 top = buckets_[0].back();
    buckets_[0].pop_back();
    --size_;
    return top;
  }

 private:
  std::size_t bucket(u32 cost) const {
    return cost == last_ ? 0 : static_cast<std::size_t>(32 - __builtin_clz(cost ^ last_));
  }

  std::vector<u64> buckets_[33];
  u32 last_ = 0;
  std::size_t size_ = 0;
};

struct Found {
  u32 node;
  u32 pred;
  u32 link;
};

void report_headend(std::string_view from) {
  std::printf("Unable to add previous link/node to prev for current node %.*s\n",
              static_cast<int>(from.size()), from.data());
  std::fflush(stdout);
}

// Final distances, lowest cost first.
template <class Prepare>
void lowest_first(const CompiledView& v, const i32* cost, Prepare&& prepare, u32 head,
                  std::vector<i32>& dist) {
  dist.assign(v.node_count(), kUnreachable);
  dist[head] = 0;
  CostQueue queue;
  queue.push(0, head);
  while (!queue.empty()) {
    const u64 top = queue.pop();
    const u32 u = node_of(top);
    const i64 d = cost_of(top);
    if (d != dist[u]) continue;
    prepare(u);
    for (u32 k = v.first_link[u], end = v.first_link[u + 1]; k < end; ++k) {
      const i32 c = cost[k];
      if (c < 0) continue;
      const u32 t = static_cast<u32>(v.target[k]);
      const i64 nd = d + c;
      if (nd < dist[t]) {  // a sum of kUnreachable or more never is
        dist[t] = static_cast<i32>(nd);
        queue.push(static_cast<u32>(nd), t);
      }
    }
  }
}

template <class Prepare>
void search(const i32* cost, Prepare&& prepare, u32 head, bool single_path, SpfRun& run) {
  const CompiledView& v = *run.view;
  const u32 n = v.node_count();
  std::vector<i32>& dist = run.dist;
  lowest_first(v, cost, prepare, head, dist);

  // Replay of the greatest-first queue over final pairs. A pair pushed is (dist(v), v) with
  // dist(v) = d + cost >= d, so it is above every pair left in the queue unless the cost is 0 and
  // v < u: kept as an ascending array, the queue pops at its end and takes the pairs of one
  // expansion there, sorted, merging them further down only in that case (a LAN's members, say).
  std::vector<std::uint8_t> reached(n, 0);
  reached[head] = 1;
  std::vector<Found> found;
  std::vector<u64> ascending;
  ascending.reserve(n);
  ascending.push_back(pack(0, head));
  while (!ascending.empty()) {
    const u64 top = ascending.back();
    ascending.pop_back();
    const u32 u = node_of(top);
    const i64 d = cost_of(top);
    const auto rest = static_cast<std::ptrdiff_t>(ascending.size());
    for (u32 k = v.first_link[u], end = v.first_link[u + 1]; k < end; ++k) {
      const i32 c = cost[k];
      if (c < 0) continue;
      const u32 t = static_cast<u32>(v.target[k]);
      if (dist[t] == kUnreachable || d + c != dist[t]) continue;
      if (!reached[t]) {
        reached[t] = 1;
        found.push_back({t, u, k});
        ascending.push_back(pack(dist[t], t));
      } else if (!single_path) {
        if (t == head) {
          report_headend(v.names[u]);
          run.printed_diagnostic = true;
        } else {
          found.push_back({t, u, k});
        }
      }
    }
    const auto added = ascending.begin() + rest;
    if (ascending.end() - added > 1) std::sort(added, ascending.end());
    if (rest > 0 && added != ascending.end() && *(added - 1) > *added) {
      std::inplace_merge(std::upper_bound(ascending.begin(), added, *added), added,
                         ascending.end());
    }
  }

  // Group the entries by node, keeping their order.
  run.first_pred.assign(n + 1, 0);
  for (const Found& f : found) ++run.first_pred[f.node + 1];
  for (u32 i = 0; i < n; ++i) run.first_pred[i + 1] += run.first_pred[i];
  run.preds.resize(found.size());
  std::vector<u32> next(run.first_pred.begin(), run.first_pred.end() - 1);
  for (const Found& f : found) run.preds[next[f.node]++] = PredEntry{f.pred, f.link};
}

}  // namespace

void distances_with_costs(const CompiledView& view, const std::vector<i32>& costs, u32 head,
                          std::vector<i32>& dist) {
  lowest_first(
      view, costs.data(), [](u32) {}, head, dist);
}

void search_with_costs(const std::vector<i32>& costs, u32 head, bool single_path, SpfRun& run) {
  search(
      costs.data(), [](u32) {}, head, single_path, run);
}

void search_with_rules(const LinkRules& rules, u32 head, bool single_path, SpfRun& run) {
  if (const std::vector<i32>* fixed = rules.fixed_costs()) {
    search(
        fixed->data(), [](u32) {}, head, single_path, run);
    return;
  }
  std::vector<i32> costs(run.view->link_count(), -1);
  search(
      costs.data(), [&](u32 u) { rules.prepare(u, costs.data()); }, head, single_path, run);
}

}  // namespace qv
