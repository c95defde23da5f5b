#include "path/stored_next_hops.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

const std::vector<u32>& text_ids(const CompiledView& view) {
  std::vector<u32>& ids = view.text_ids;
  if (!ids.empty()) return ids;
  ids.reserve(view.node_count() + view.link_count());
  std::unordered_map<std::string_view, u32> seen;
  auto id_of = [&](std::string_view text) {
    return seen.try_emplace(text, static_cast<u32>(seen.size())).first->second;
  };
  for (std::string_view name : view.names) ids.push_back(id_of(name));
  for (const IgpLink* link : view.links) ids.push_back(id_of(link->route_key));
  return ids;
}

}  // namespace

NextHopTable stored_next_hops(const CompiledView& view, const IndexNexthops& hops) {
  const std::vector<u32>& ids = text_ids(view);
  const u32 nodes = view.node_count();
  std::size_t step_count = 0;
  // At most: every text apart, each behind a length of up to two bytes.
  std::size_t text_bytes = 0;
  for (u32 n : hops.nodes()) {
    text_bytes += view.names[n].size() + 2;
    for (const HopEntry& h : hops.of(n)) {
      ++step_count;
      text_bytes += view.links[h.key]->route_key.size() + view.names[h.next].size() + 4;
    }
  }
  NextHopTable table;
  NextHopTable::Builder builder(table, static_cast<u32>(ids.size()), hops.nodes().size(),
                                step_count, text_bytes);
  std::vector<HopEntry> steps;
  auto key_text = [&](const HopEntry& h) -> std::string_view {
    return view.links[h.key]->route_key;
  };
  // Indexes follow id order, as a map's keys do.
  for (u32 n : hops.nodes()) {
    builder.node({ids[n], view.names[n]});
    const std::span<const HopEntry> of = hops.of(n);
    steps.assign(of.begin(), of.end());
    // By route key text; a node's keys are distinct texts. Mostly one or two.
    for (std::size_t i = 1; i < steps.size(); ++i) {
      for (std::size_t j = i; j > 0 && key_text(steps[j]) < key_text(steps[j - 1]); --j) {
        std::swap(steps[j], steps[j - 1]);
      }
    }
    for (const HopEntry& h : steps) {
      builder.step({ids[nodes + h.key], key_text(h)}, {ids[h.next], view.names[h.next]});
    }
  }
  builder.finish();
  return table;
}

}  // namespace qv
