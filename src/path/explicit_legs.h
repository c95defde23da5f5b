#pragma once

// The legs of a found explicit path, kept while the path is computed so that its segments can be
// resolved one at a time without computing the path again. A leg goes from a node the path stood
// at to a node its next hop (or its end) reached, over its own predecessors: the link of a strict
// hop (and the LAN exit behind it), or the equal-cost branches of the run a loose hop or the last
// segment was taken from. Of a run only what a walk back from the leg's end reads is kept, and
// legs over the same predecessors share one shape: a path that goes back and forth a thousand
// times holds each of its legs once.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "path/spf_run.h"
#include "topology/igp_link.h"
#include "topology/spf_maps.h"

namespace qv {

struct LegShape {
  u32 from = 0;  // node ids, named by ExplicitLegs::name
  u32 to = 0;
  i32 cost = 0;
  // A strict hop: its link, and the LAN exit behind it, as text predecessors; the store's records
  // tell shapes apart.
  PrevMap strict;
  const IgpLink* link = nullptr;
  const IgpLink* member = nullptr;
  // A run's branches: the nodes its walk back from `to` reaches, each with its distance and
  // predecessors. A leg whose end lies outside the run's view, or whose walk back passes the
  // walks' limit of 255 nodes, keeps the whole run instead.
  std::shared_ptr<const SpfRun> whole;
  std::shared_ptr<const CompiledView> view;
  std::string headend;
  i32 head = -1;
  std::vector<u32> nodes;
  std::vector<i32> dist;
  std::vector<u32> first;  // nodes[i]'s entries are preds[first[i]..first[i + 1]]
  std::vector<PredEntry> preds;

  bool strict_leg() const { return !whole && !view; }
};

class ExplicitLegs {
 public:
  const std::string& name(u32 node) const { return names_[node]; }
  // The id of a node that some leg starts or ends at.
  std::optional<u32> find(const std::string& node) const {
    auto it = ids_.find(node);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  const LegShape& shape(u32 s) const { return shapes_[s]; }
  std::size_t shape_count() const { return shapes_.size(); }
  // The stretches in path order, one per hop that moves the path and one for the last segment;
  // a stretch's legs (shape ids) in the order the path took them.
  std::size_t stretch_count() const { return ends_.size(); }
  std::span<const u32> stretch(std::size_t s) const {
    const std::size_t begin = s == 0 ? 0 : ends_[s - 1];
    return {legs_.data() + begin, legs_.data() + ends_[s]};
  }

  // The run a leg of a loose hop or of the last segment walks over: its predecessors and
  // distances wherever a walk back from the leg's end reads them. Null for a strict leg.
  std::shared_ptr<const SpfRun> run(u32 s) const;

  // Recording, as the path is computed.
  void add_strict(const std::string& from, const IgpLink& link, i32 cost);
  void add_strict_lan(const std::string& from, const IgpLink& link, const std::string& pseudonode,
                      const IgpLink& member, i32 cost);
  void add_run(const std::string& from, const std::string& to, i32 cost,
               const std::shared_ptr<const SpfRun>& run);
  void end_stretch() { ends_.push_back(static_cast<u32>(legs_.size())); }

 private:
  u32 id(const std::string& node);
  void add_strict_shape(const std::string& from, const IgpLink& link, const std::string* pseudonode,
                        const IgpLink* member, i32 cost);

  std::vector<std::string> names_;
  std::unordered_map<std::string, u32> ids_;
  std::vector<LegShape> shapes_;
  std::unordered_multimap<u64, u32> by_key_;  // a run leg's shape by its hash
  // A strict leg's shape by its link, LAN exit and cost.
  std::unordered_multimap<u64, u32> by_links_;
  mutable std::vector<std::shared_ptr<const SpfRun>> runs_;  // made on first use, per shape
  std::vector<u32> legs_;
  std::vector<u32> ends_;
};

}  // namespace qv
