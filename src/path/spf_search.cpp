#include "path/spf_search.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace qv {

namespace {

// (cost, node index) packed so that integer order is pair order; node indexes follow id order.
u64 pack(i64 cost, u32 node) { return (static_cast<u64>(cost) << 32) | node; }
i64 cost_of(u64 key) { return static_cast<i64>(key >> 32); }
u32 node_of(u64 key) { return static_cast<u32>(key & 0xFFFFFFFFu); }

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

template <class Prepare>
void search(const i32* cost, Prepare&& prepare, u32 head, bool single_path, SpfRun& run) {
  const CompiledView& v = *run.view;
  const u32 n = v.node_count();
  std::vector<i32>& dist = run.dist;
  dist.assign(n, kUnreachable);
  dist[head] = 0;

  // Final distances, lowest pair first.
  std::vector<u64> heap;
  heap.reserve(n);
  heap.push_back(pack(0, head));
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const u64 top = heap.back();
    heap.pop_back();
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
        heap.push_back(pack(nd, t));
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
      }
    }
  }

  // Replay of the greatest-first queue over final pairs.
  std::vector<std::uint8_t> reached(n, 0);
  reached[head] = 1;
  std::vector<Found> found;
  heap.push_back(pack(0, head));
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const u64 top = heap.back();
    heap.pop_back();
    const u32 u = node_of(top);
    const i64 d = cost_of(top);
    for (u32 k = v.first_link[u], end = v.first_link[u + 1]; k < end; ++k) {
      const i32 c = cost[k];
      if (c < 0) continue;
      const u32 t = static_cast<u32>(v.target[k]);
      if (dist[t] == kUnreachable || d + c != dist[t]) continue;
      if (!reached[t]) {
        reached[t] = 1;
        found.push_back({t, u, k});
        heap.push_back(pack(dist[t], t));
        std::push_heap(heap.begin(), heap.end());
      } else if (!single_path) {
        if (t == head) {
          report_headend(v.names[u]);
          run.printed_diagnostic = true;
        } else {
          found.push_back({t, u, k});
        }
      }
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
