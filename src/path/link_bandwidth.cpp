#include "path/link_bandwidth.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "path/compiled_view.h"

namespace qv {

LinkBandwidth::LinkBandwidth(const CompiledView& view)
    : view_(view),
      links_(view.link_count()),
      // Every value is written below, once.
      values_(new i64[kPriorities * links_]),
      length_(links_, -1) {
  // Each list is two reads that miss, the second one at an address the first one holds: the
  // optional is requested far ahead, its values (eight of them span two lines) nearer, once it
  // has arrived.
  constexpr u32 kListAhead = 16;
  constexpr u32 kValuesAhead = 8;
  for (u32 k = 0; k < links_; ++k) {
    if (k + kListAhead < links_) {
      if (const auto* ahead = view.unreserved[k + kListAhead]) {
        __builtin_prefetch(ahead);
        // Where the optional keeps its presence.
        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + sizeof(std::vector<i64>));
      }
    }
    if (k + kValuesAhead < links_) {
      const auto* ahead = view.unreserved[k + kValuesAhead];
      if (ahead && *ahead && !(*ahead)->empty()) {
        __builtin_prefetch((*ahead)->data());
        __builtin_prefetch(&(*ahead)->back());
      }
    }
    const std::optional<std::vector<i64>>* list = view.unreserved[k];
    std::size_t p = 0;
    if (list && *list) {
      const std::vector<i64>& values = **list;
      length_[k] = static_cast<i32>(values.size());
      for (; p < std::min(kPriorities, values.size()); ++p) values_[p * links_ + k] = values[p];
    }
    for (; p < kPriorities; ++p) values_[p * links_ + k] = kLook;
  }
  for (u32 u = 0; u < view.node_count(); ++u) {
    if (view.first_link[u] != view.first_link[u + 1]) {
      lists_.emplace_back(view.links[view.first_link[u]], u);
    }
  }
  std::sort(lists_.begin(), lists_.end(), [](const auto& a, const auto& b) {
    return std::less<const IgpLink*>()(a.first, b.first);
  });
}

bool LinkBandwidth::admits_otherwise(u32 link, i32 setup_priority, i64 bandwidth) const {
  const i32 length = length_[link];
  if (length < 0) return false;
  if (setup_priority < 0 || setup_priority >= length) {
    std::printf("Unable to get bandwidth priority %d - possibly corrupted bandwidth\n",
                static_cast<int>(setup_priority));
    std::fflush(stdout);
    return true;
  }
  const auto p = static_cast<std::size_t>(setup_priority);
  // Priorities past the usual eight are rare enough to read from the store.
  const i64 free = p < kPriorities ? values_[p * links_ + link] : (**view_.unreserved[link])[p];
  return free >= bandwidth;
}

void LinkBandwidth::written(const IgpLink& link, std::size_t priority, i64 value) {
  if (priority >= kPriorities) return;
  auto after = std::upper_bound(lists_.begin(), lists_.end(), &link,
                                [](const IgpLink* l, const auto& entry) {
                                  return std::less<const IgpLink*>()(l, entry.first);
                                });
  if (after == lists_.begin()) return;
  const auto& [first, node] = *std::prev(after);
  const auto offset =
      (reinterpret_cast<std::uintptr_t>(&link) - reinterpret_cast<std::uintptr_t>(first)) /
      sizeof(IgpLink);
  const u32 count = view_.first_link[node + 1] - view_.first_link[node];
  if (offset >= count) return;
  const u32 k = view_.first_link[node] + static_cast<u32>(offset);
  if (view_.links[k] != &link) return;
  values_[priority * links_ + k] = value;
}

}  // namespace qv
