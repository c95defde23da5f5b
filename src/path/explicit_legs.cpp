/*
 * Records the legs of an explicit path as shared shapes and rebuilds a run for a leg on demand.
 * Strict legs go through add_strict_shape and are matched by link record, LAN exit and cost.
 * add_run trims a run with keep_branches to what a walk back from the leg's end reaches, then
 * matches it by shape_key and same_shape. Each new shape gets an empty runs_ slot that run() fills
 * on first use. legs_ lists shape ids in recording order, and end_stretch cuts it into stretches.
 */
#include "path/explicit_legs.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace qv {

namespace {

// A walk back from a leg's end gives up at its 255th node with predecessors.
constexpr int kLegWalkLimit = 255;

// Folds v into h. The result depends on the order of the calls, so shape_key always feeds fields
// in the same order.
u64 mix(u64 h, u64 v) { return (h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2))) * 3; }

// Entries match on node and link only, and the four-iterator std::equal also requires equal
// lengths.
bool same_preds(const std::vector<PredEntry>& a, const std::vector<PredEntry>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const PredEntry& x, const PredEntry& y) { return x.node == y.node && x.link == y.link; });
}

// Link and shared pointers compare by identity, so run shapes match only over the same run or view
// objects.
bool same_shape(const LegShape& a, const LegShape& b) {
  return a.from == b.from && a.to == b.to && a.cost == b.cost && a.link == b.link &&
         a.member == b.member && a.whole == b.whole && a.view == b.view && a.head == b.head &&
         a.nodes == b.nodes && a.dist == b.dist && a.first == b.first &&
         same_preds(a.preds, b.preds);
}

// What a walk back from `to` reads of the run: its nodes, distances and predecessors. False when
// that walk passes its limit.
bool keep_branches(const SpfRun& run, u32 to, LegShape& shape) {
  // Indexed by the view's node ids; `to` must lie in the view, which add_run checks before
  // calling.
  std::vector<std::uint8_t> seen(run.view->node_count(), 0);
  shape.nodes.push_back(to);
  seen[to] = 1;
  int walked = 0;
  // shape.nodes doubles as the queue of a breadth-first walk, and `seen` keeps each node in it
  // once.
  for (std::size_t head = 0; head < shape.nodes.size(); ++head) {
    const std::span<const PredEntry> entries = run.preds_of(shape.nodes[head]);
    // A node without predecessors does not count towards the limit.
    if (entries.empty()) continue;
    for (const PredEntry& e : entries) {
      if (!seen[e.node]) {
        seen[e.node] = 1;
        shape.nodes.push_back(e.node);
      }
    }
    // Fails on reaching the limit even if the queue would have ended there. Clearing nodes leaves
    // dist, first and preds empty, so a shape keeping the whole run hashes only by its pointers.
    if (++walked == kLegWalkLimit) {
      shape.nodes.clear();
      return false;
    }
  }
  // Index order gives a canonical shape for hashing and comparing, and lets run() merge the nodes
  // into a full first_pred.
  std::sort(shape.nodes.begin(), shape.nodes.end());
  // Prefix offsets, one more than nodes. For example, nodes {3, 7} with 2 and 1 predecessors give
  // first {0, 2, 3}.
  shape.first.push_back(0);
  for (u32 v : shape.nodes) {
    shape.dist.push_back(run.dist[v]);
    const std::span<const PredEntry> entries = run.preds_of(v);
    shape.preds.insert(shape.preds.end(), entries.begin(), entries.end());
    shape.first.push_back(static_cast<u32>(shape.preds.size()));
  }
  return true;
}

u64 shape_key(const LegShape& s) {
  // A head of -1 casts to the largest u32.
  u64 h = mix(mix(mix(s.from, s.to), static_cast<u32>(s.cost)), static_cast<u32>(s.head));
  h = mix(h, std::hash<const void*>{}(s.link));
  h = mix(h, std::hash<const void*>{}(s.member));
  h = mix(h, std::hash<const void*>{}(s.whole.get()));
  h = mix(h, std::hash<const void*>{}(s.view.get()));
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    h = mix(mix(h, s.nodes[i]), static_cast<u32>(s.dist[i]));
    for (u32 k = s.first[i]; k < s.first[i + 1]; ++k) {
      h = mix(mix(h, s.preds[k].node), s.preds[k].link);
    }
  }
  return h;
}

}  // namespace

// emplace keeps an existing id, so names_ grows only for new nodes and stays indexed by id.
u32 ExplicitLegs::id(const std::string& node) {
  auto [it, added] = ids_.emplace(node, static_cast<u32>(names_.size()));
  if (added) names_.push_back(node);
  return it->second;
}

void ExplicitLegs::add_strict(const std::string& from, const IgpLink& link, i32 cost) {
  add_strict_shape(from, link, nullptr, nullptr, cost);
}

void ExplicitLegs::add_strict_lan(const std::string& from, const IgpLink& link,
                                  const std::string& pseudonode, const IgpLink& member, i32 cost) {
  add_strict_shape(from, link, &pseudonode, &member, cost);
}

void ExplicitLegs::add_strict_shape(const std::string& from, const IgpLink& link,
                                    const std::string* pseudonode, const IgpLink* member,
                                    i32 cost) {
  // The link (and LAN exit) and the cost tell a strict leg apart: its ends follow from them.
  const u64 links = mix(mix(std::hash<const void*>{}(&link), std::hash<const void*>{}(member)),
                        static_cast<u32>(cost));
  // Equal hashes may come from different legs, so each candidate is checked field by field.
  auto [begin, end] = by_links_.equal_range(links);
  for (auto it = begin; it != end; ++it) {
    const LegShape& s = shapes_[it->second];
    if (s.link == &link && s.member == member && s.cost == cost) {
      legs_.push_back(it->second);
      return;
    }
  }
  LegShape shape;
  shape.from = id(from);
  shape.cost = cost;
  shape.link = &link;
  shape.member = member;
  // Over a LAN the member's remote router is reached via the pseudonode, and the pseudonode via
  // the link.
  if (member) {
    shape.to = id(member->remote_igp_router_id);
    shape.strict[member->remote_igp_router_id] = {{*pseudonode, *member}};
    shape.strict[*pseudonode] = {{from, link}};
  } else {
    shape.to = id(link.remote_igp_router_id);
    shape.strict[link.remote_igp_router_id] = {{from, link}};
  }
  // runs_ grows with shapes_ so that run(s) can index it by shape id.
  by_links_.emplace(links, static_cast<u32>(shapes_.size()));
  shapes_.push_back(std::move(shape));
  runs_.emplace_back();
  legs_.push_back(static_cast<u32>(shapes_.size() - 1));
}

void ExplicitLegs::add_run(const std::string& from, const std::string& to, i32 cost,
                           const std::shared_ptr<const SpfRun>& run) {
  LegShape shape;
  shape.from = id(from);
  shape.to = id(to);
  shape.cost = cost;
  const i32 end = run->view->find(to);
  // A leg whose end lies outside the view, or whose branches are too many for the walks (only
  // single branches of it are walked, which may reach any node of the run), keeps the run.
  if (end >= 0 && keep_branches(*run, static_cast<u32>(end), shape)) {
    shape.view = run->view;
    shape.headend = run->headend;
    shape.head = run->head;
  } else {
    shape.whole = run;
  }
  const u64 key = shape_key(shape);
  auto [first, last] = by_key_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (same_shape(shapes_[it->second], shape)) {
      legs_.push_back(it->second);
      return;
    }
  }
  by_key_.emplace(key, static_cast<u32>(shapes_.size()));
  shapes_.push_back(std::move(shape));
  runs_.emplace_back();
  legs_.push_back(static_cast<u32>(shapes_.size() - 1));
}

std::shared_ptr<const SpfRun> ExplicitLegs::run(u32 s) const {
  const LegShape& shape = shapes_[s];
  // A strict shape has neither whole nor view, so it gets null.
  if (shape.whole) return shape.whole;
  if (!shape.view) return nullptr;
  std::shared_ptr<const SpfRun>& made = runs_[s];
  if (made) return made;
  auto run = std::make_shared<SpfRun>();
  run->view = shape.view;
  run->headend = shape.headend;
  run->head = shape.head;
  const u32 n = shape.view->node_count();
  run->dist.assign(n, kUnreachable);
  run->first_pred.assign(n + 1, 0);
  run->preds = shape.preds;
  // The kept nodes are in index order: a node's entries start where the kept one before ended.
  std::size_t at = 0;
  // `at` stops at the first kept node at or after v. With nodes {3, 7} and first {0, 2, 3}, nodes
  // 0–3 start at 0, nodes 4–7 at 2, and the rest at 3. Nodes that were not kept get empty ranges
  // and stay unreachable.
  for (u32 v = 0; v <= n; ++v) {
    while (at < shape.nodes.size() && shape.nodes[at] < v) ++at;
    run->first_pred[v] = shape.first[at];
    if (v < n && at < shape.nodes.size() && shape.nodes[at] == v) run->dist[v] = shape.dist[at];
  }
  made = std::move(run);
  return made;
}

}  // namespace qv
