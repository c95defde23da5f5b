/*
 * Turns a run's index-based results into the text-keyed distance and predecessor maps. Each map is
 * built on first request and kept in the run for every later caller. Single-id distance lookups
 * give the same answer the distance map would.
 */
#include "path/spf_run.h"

#include <utility>

namespace qv {

std::optional<i32> SpfRun::distance_of(std::string_view id) const {
  const i32 i = view->find(id);
  // A view node's own index wins over the headend and `outside` entries.
  if (i >= 0) return dist[static_cast<u32>(i)];
  // `outside` is checked before the headend because distance_map() assigns it last, so it
  // overrides the headend when both name the same id.
  if (outside && id == outside->first) return outside->second;
  if (id == headend) return 0;
  return std::nullopt;
}

std::shared_ptr<const DistanceMap> SpfRun::distance_map() const {
  if (distance_map_) return distance_map_;
  auto m = std::make_shared<DistanceMap>();
  // Indexes follow the map's key order, so every insertion goes at the end.
  for (u32 i = 0; i < view->node_count(); ++i) {
    m->emplace_hint(m->end(), std::string(view->names[i]), dist[i]);
  }
  // The headend is added only when it is not a view node.
  if (head < 0) m->insert_or_assign(headend, 0);
  if (outside) m->insert_or_assign(outside->first, outside->second);
  distance_map_ = std::move(m);
  return distance_map_;
}

std::shared_ptr<const PrevMap> SpfRun::prev_map() const {
  if (prev_map_) return prev_map_;
  auto m = std::make_shared<PrevMap>();
  // first_pred is either empty or holds node_count + 1 offsets, so the loop skips a run that has
  // no predecessors.
  for (u32 v = 0; v + 1 < first_pred.size(); ++v) {
    std::span<const PredEntry> entries = preds_of(v);
    // Unreached nodes and the headend have no entries, so they get no key.
    if (entries.empty()) continue;
    std::vector<std::pair<std::string, IgpLink>> list;
    list.reserve(entries.size());
    for (const PredEntry& e : entries) {
      list.emplace_back(std::string(view->names[e.node]), *view->links[e.link]);
    }
    m->emplace_hint(m->end(), std::string(view->names[v]), std::move(list));
  }
  prev_map_ = std::move(m);
  return prev_map_;
}

}  // namespace qv
