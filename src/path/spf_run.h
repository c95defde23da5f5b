#pragma once

// The outcome of one shortest-path run over a compiled view, in compact form: a distance per node
// index and, per reached node, its equal-cost predecessors as (node index, link index) in the
// order the search found them. The text-keyed maps that leave path computation are made from it
// on first request and then shared by every reader, the SPF cache's hits included; readers that
// walk a path should read the run by index instead, which copies nothing:
//
//   index_of(id)    a node id's index, -1 when the domain's node table does not hold it
//   name(i)         the id of node i (a view into the compiled view, alive as long as the run)
//   dist[i]         its cost from the headend, kUnreachable when not reached
//   preds_of(i)     its equal-cost predecessors in list order: node index and link index
//   link(k)         the store's record of link k (valid while the store keeps its links)
//   view->target[k] the index of the node link k leads to
//
// The headend's index is `head`; a headend outside the domain's node table has none (-1): it is
// still at cost 0 for distance_of and in the DistanceMap, and every node is unreached. An
// explicit path's run may hold one more id outside the view (`outside`), its endpoint.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "topology/spf_maps.h"

namespace qv {

struct PredEntry {
  u32 node;  // predecessor's node index
  u32 link;  // link index, from the predecessor to the node
};

struct SpfRun {
  std::shared_ptr<const CompiledView> view;
  std::string headend;          // the source node id
  i32 head = -1;                // its index, -1 when the domain's node table does not hold it
  std::vector<i32> dist;        // per node index; kUnreachable when not reached
  std::vector<u32> first_pred;  // node v's entries are preds[first_pred[v]..first_pred[v+1]]
  std::vector<PredEntry> preds;
  bool printed_diagnostic = false;  // the search wrote a line to stdout; a rerun would again
  // Tells runs apart for the life of the process (memo keys); 0 for a run made elsewhere.
  u64 serial = 0;
  // Made without constraints, exclusions or multi-topology id: what a repeated lookup makes.
  bool plain = false;
  // An id outside the view that the distances hold as well, with its cost. Set after the headend,
  // so it wins when it names the headend; dynamic runs never set it.
  std::optional<std::pair<std::string, i32>> outside;

  i32 index_of(std::string_view id) const { return view->find(id); }
  std::string_view name(u32 node) const { return view->names[node]; }
  const IgpLink& link(u32 k) const { return *view->links[k]; }

  std::span<const PredEntry> preds_of(u32 v) const {
    if (first_pred.empty()) return {};
    return {preds.data() + first_pred[v], preds.data() + first_pred[v + 1]};
  }

  // The distance of a node id as the DistanceMap holds it; absent when it is not a key.
  std::optional<i32> distance_of(std::string_view id) const;

  // The text maps: every node of the domain plus the headend (and `outside`), and every reached
  // node's predecessors with copies of the links.
  std::shared_ptr<const DistanceMap> distance_map() const;
  std::shared_ptr<const PrevMap> prev_map() const;

 private:
  mutable std::shared_ptr<const DistanceMap> distance_map_;
  mutable std::shared_ptr<const PrevMap> prev_map_;
};

}  // namespace qv
