// The SID-structure resolution as it stood before the integer rewrite, copied whole (only names,
// namespaces and includes differ), kept to prove that the rewrite gives the same outputs.

#include "calc/resolution_reference.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "calc/anycast_feasibility.h"
#include "calc/constrained_run_memo.h"
#include "calc/debug_text.h"
#include "calc/forwarding_check.h"
#include "calc/segment_join.h"
#include "calc/sid_ranges.h"
#include "path/explicit_path.h"
#include "path/link_lookups.h"
#include "path/node_attributes.h"
#include "path/sid_lookups.h"
#include "path/spf.h"
#include "path/spf_run.h"
#include "topology/spf_maps.h"

namespace qv::resolution_reference {

namespace {

using Srgb = std::pair<i32, i32>;  // base, range
using FirstLabelSrgb = std::function<std::optional<Srgb>(const std::string& node)>;

// Whether the stored next hops from `node` agree with a fresh run's: identical wherever the walk
// from `node` towards `target` goes, or, on every branch where they first differ, the fresh ones
// are exactly the stored links into `target`.
bool next_hops_agree(const NexthopMap& stored, const NexthopMap& fresh, const std::string& node,
                     const std::string& target) {
  std::deque<std::string> queue{node};
  std::set<std::string> seen{node};
  while (!queue.empty()) {
    const std::string n = std::move(queue.front());
    queue.pop_front();
    if (n == target) continue;
    auto f = fresh.find(n);
    auto s = stored.find(n);
    if (f == fresh.end() || s == stored.end()) return false;
    if (s->second == f->second) {
      for (const auto& [key, next] : s->second) {
        if (seen.insert(next).second) queue.push_back(next);
      }
      continue;
    }
    // They differ here: the run's next hops must be exactly the stored links into the target.
    // The branches still queued must agree as well.
    std::map<std::string, std::string> direct;
    for (const auto& [key, next] : s->second) {
      if (next == target) direct.emplace(key, next);
    }
    if (direct != f->second) return false;
  }
  return true;
}

// One predecessor of a node: its id and the link from it.
struct PathPred {
  std::string_view node;
  const IgpLink* link;
};

// The outcome of the path step. `found` false: no usable path (the distance map is absent).
// Otherwise exactly one of `run` (dynamic or unconstrained) and `maps` (explicit) is set.
class ResolvedPath {
 public:
  bool found = false;
  i32 distance = kUnreachable;
  NexthopMap nexthops;
  std::vector<LinkUsage> walked_links;

  std::shared_ptr<const SpfRun> run;
  SpfResult maps;
  std::shared_ptr<const ExplicitLegs> legs;

  // The node's predecessors in list order; empty when it has no entry.
  std::vector<PathPred> preds(std::string_view node) const;
};

// As get_distances_prev_nexthops, without text maps for a run and recording nothing: the walked
// links are returned instead, for a candidate path with `disjoint`. A dynamic candidate path's run
// is shared through `constrained_runs` when given.
ResolvedPath resolve_path(const HeadendStruct* headend, i32 topology_id,
                          const EndpointDict& endpoint, const TopologyDatabase& topologies,
                          const CandidatePath* candidate_path, SpfCacheTable& spf_cache,
                          const DisjointGroupTable* disjoint_groups,
                          const MeshDisjointGroupTable* mesh_disjoint_groups,
                          ConstrainedRunMemo* constrained_runs = nullptr);

// compare_spf_results with the anchor's node id for the endpoint's. Every call looks the run up
// in the SPF cache (hits count); the next hops of a run towards an anchor are built once per
// memo and kept with the run they came from.
class SpfCompareMemo {
 public:
  bool compare(const std::string& node, i32 topology_id, const HeadendStruct& headend,
               const EndpointDict& endpoint, const std::string& anchor,
               const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
               const NexthopMap& stored);

 private:
  struct Entry {
    std::shared_ptr<const SpfRun> run;  // keeps the key's run alive
    std::optional<NexthopMap> nexthops;
    bool reached = false;
  };
  std::map<std::pair<const SpfRun*, std::string>, Entry, std::less<>> entries_;
};

// The next-hop walk gives up at its 255th node with predecessors.
constexpr int kSidPathWalkLimit = 255;

const std::vector<std::string> kSidPathNoExclusions;

bool reachable(std::optional<i32> d) { return d && *d != kUnreachable; }

// The link's SRGLs, then those of its IS-IS multi-topology companion; each value once.
std::vector<i64> walked_srlgs(const std::string& from, const IgpLink& link,
                              const EndpointDict& endpoint, const Topology* topology) {
  std::vector<i64> out;
  auto add = [&out](i64 v) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  };
  const auto& attrs = link.bgp_ls_attributes;
  if (attrs && attrs->srlg) {
    for (i64 v : *attrs->srlg) add(v);
  }
  if (auto values = companion_srlg(from, link, endpoint, topology)) {
    for (i64 v : *values) add(v);
  }
  return out;
}

// Where the walked links go; null when nothing is kept.
struct WalkSink {
  std::vector<LinkUsage>* out = nullptr;
  const EndpointDict* endpoint = nullptr;
  const Topology* topology = nullptr;

  void add(const std::string& from, const IgpLink& link) const {
    if (!out) return;
    out->push_back(LinkUsage{link.route_key, link.remote_igp_router_id,
                             walked_srlgs(from, link, *endpoint, topology), from});
  }
};

// Walks back from the target over a compact run, each node once, building the next hops; absent
// at the walk's limit.
std::optional<NexthopMap> walk_run(const SpfRun& run, const std::string& target,
                                   const WalkSink& sink) {
  NexthopMap nexthops;
  const CompiledView& view = *run.view;
  std::vector<std::uint8_t> seen(view.node_count(), 0);
  std::deque<u32> queue;
  if (const i32 start = view.find(target); start >= 0) {
    seen[static_cast<u32>(start)] = 1;
    queue.push_back(static_cast<u32>(start));
  }
  int walked = 0;
  while (!queue.empty()) {
    const u32 n = queue.front();
    queue.pop_front();
    std::span<const PredEntry> entries = run.preds_of(n);
    if (entries.empty()) continue;
    const std::string name(view.names[n]);
    for (const PredEntry& e : entries) {
      const IgpLink& link = *view.links[e.link];
      std::string from(view.names[e.node]);
      sink.add(from, link);
      nexthops[std::move(from)][link.route_key] = name;
      if (!seen[e.node]) {
        seen[e.node] = 1;
        queue.push_back(e.node);
      }
    }
    if (++walked == kSidPathWalkLimit) return std::nullopt;
  }
  return nexthops;
}

// The same over text maps.
std::optional<NexthopMap> walk_maps(const PrevMap& prev, const std::string& target,
                                    const WalkSink& sink) {
  NexthopMap nexthops;
  std::set<std::string> seen{target};
  std::deque<std::string> queue{target};
  int walked = 0;
  while (!queue.empty()) {
    const std::string n = std::move(queue.front());
    queue.pop_front();
    auto entry = prev.find(n);
    if (entry == prev.end()) continue;
    for (const auto& [p, link] : entry->second) {
      sink.add(p, link);
      nexthops[p][link.route_key] = n;
      if (seen.insert(p).second) queue.push_back(p);
    }
    if (++walked == kSidPathWalkLimit) return std::nullopt;
  }
  return nexthops;
}

std::vector<PathPred> ResolvedPath::preds(std::string_view node) const {
  std::vector<PathPred> out;
  if (run) {
    const i32 i = run->view->find(node);
    if (i < 0) return out;
    for (const PredEntry& e : run->preds_of(static_cast<u32>(i))) {
      out.push_back({run->view->names[e.node], run->view->links[e.link]});
    }
  } else if (maps.prev) {
    auto entry = maps.prev->find(std::string(node));
    if (entry == maps.prev->end()) return out;
    for (const auto& [p, link] : entry->second) out.push_back({std::string_view(p), &link});
  }
  return out;
}

ResolvedPath resolve_path(const HeadendStruct* headend, i32 topology_id,
                          const EndpointDict& endpoint, const TopologyDatabase& topologies,
                          const CandidatePath* candidate_path, SpfCacheTable& spf_cache,
                          const DisjointGroupTable* disjoint_groups,
                          const MeshDisjointGroupTable* mesh_disjoint_groups,
                          ConstrainedRunMemo* constrained_runs) {
  ResolvedPath out;
  if (!headend) return out;
  const CandidatePath* cp = candidate_path;
  if (cp && !cp->path_option) return out;

  WalkSink sink;
  std::vector<LinkUsage> walked;
  if (cp && cp->disjoint) {
    auto topology = topologies.find(topology_id);
    sink = {&walked, &endpoint, topology == topologies.end() ? nullptr : &topology->second};
  }

  if (!cp || *cp->path_option == "dynamic") {
    auto run = cp ? constrained_run(*headend, endpoint, topology_id, topologies, *cp,
                                    kSidPathNoExclusions, kSidPathNoExclusions, disjoint_groups,
                                    mesh_disjoint_groups, constrained_runs)
                  : shortest_path_run(*headend, endpoint, topology_id, topologies, nullptr,
                                      kSidPathNoExclusions, kSidPathNoExclusions, &spf_cache,
                                      nullptr, nullptr);
    if (!run) return out;
    const std::optional<i32> d = run->distance_of(endpoint.endpoint);
    if (!reachable(d)) return out;
    auto nexthops = walk_run(*run, endpoint.endpoint, sink);
    if (!nexthops) return out;
    out.found = true;
    out.distance = *d;
    out.nexthops = std::move(*nexthops);
    out.run = std::move(run);
  } else {
    auto legs = std::make_shared<ExplicitLegs>();
    SpfResult result =
        process_explicit_path(*headend, endpoint, topology_id, topologies, cp, legs.get());
    out.legs = std::move(legs);
    if (!result.distances || !result.prev || result.distances->empty()) return out;
    auto d = result.distances->find(endpoint.endpoint);
    if (d == result.distances->end() || d->second == kUnreachable) return out;
    auto nexthops = walk_maps(*result.prev, endpoint.endpoint, sink);
    if (!nexthops) return out;
    out.found = true;
    out.distance = d->second;
    out.nexthops = std::move(*nexthops);
    out.maps = std::move(result);
  }
  out.walked_links = std::move(walked);
  return out;
}

bool SpfCompareMemo::compare(const std::string& node, i32 topology_id, const HeadendStruct& headend,
                             const EndpointDict& endpoint, const std::string& anchor,
                             const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
                             const NexthopMap& stored) {
  const HeadendStruct from{node, headend.protocol, headend.level};
  // The run depends on the endpoint's protocol, level and multi-topology id only, which the
  // anchor shares with it.
  auto run =
      shortest_path_run(from, endpoint, topology_id, topologies, nullptr, kSidPathNoExclusions,
                        kSidPathNoExclusions, &spf_cache, nullptr, nullptr);
  // No path from the node to the anchor: plain forwarding cannot carry the segment.
  if (!run) return false;
  auto key = std::make_pair(run.get(), anchor);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    Entry e{run, std::nullopt, reachable(run->distance_of(anchor))};
    if (e.reached) e.nexthops = walk_run(*run, anchor, WalkSink{});
    it = entries_.emplace(std::move(key), std::move(e)).first;
  }
  if (!it->second.reached) return false;
  if (!it->second.nexthops) return true;
  return next_hops_agree(stored, *it->second.nexthops, node, anchor);
}

// Each walk fails when it finishes its 255th item.
constexpr std::size_t kStructureWalkLimit = 255;

const char* word(bool b) { return b ? "true" : "false"; }

std::string num(i64 v) { return std::to_string(v); }

bool is_pseudonode(const std::string& protocol, std::string_view id) {
  if (protocol == "isis") return id.size() >= 2 && id.substr(id.size() - 2) != "00";
  return id.find('d') != std::string_view::npos;
}

// Debug lines of one walk attempt, published only when the attempt is kept.
class HeldLines {
 public:
  HeldLines(LogSink& log, bool debug) : log_(log), debug_(debug) {}
  template <class Builder>
  void add(Builder&& builder) {
    if (debug_) held_.push_back(std::forward<Builder>(builder)());
  }
  void publish() {
    for (const std::string& line : held_) log_.log("policy", "info", line);
    held_.clear();
  }
  void drop() { held_.clear(); }
  void move_to(HeldLines& other) {
    for (std::string& line : held_) other.held_.push_back(std::move(line));
    held_.clear();
  }

 private:
  LogSink& log_;
  bool debug_;
  std::vector<std::string> held_;
};

// Whether the directed graph given by `next` has a cycle reachable from `start`.
template <class Next>
bool has_cycle(const std::string& start, Next&& next) {
  std::map<std::string, int> state;  // 1 on the current route, 2 done
  std::vector<std::pair<std::string, std::vector<std::string>>> stack;
  state[start] = 1;
  stack.emplace_back(start, next(start));
  while (!stack.empty()) {
    auto& [node, succ] = stack.back();
    if (succ.empty()) {
      state[node] = 2;
      stack.pop_back();
      continue;
    }
    std::string s = std::move(succ.back());
    succ.pop_back();
    int& st = state[s];
    if (st == 1) return true;
    if (st == 2) continue;
    st = 1;
    auto succ_of_s = next(s);
    stack.emplace_back(std::move(s), std::move(succ_of_s));
  }
  return false;
}

// Removes the entries of the pass-through nodes, except those a step of a remaining node ends at:
// on equal-cost branches one predecessor may take over a node's steps while another steps to the
// node itself, and then the node's own steps carry that branch on.
void drop_pass_through(SlStructure& sl, const std::vector<std::string>& pass_through) {
  if (pass_through.empty()) return;
  std::set<std::string> dropped(pass_through.begin(), pass_through.end());
  std::vector<const std::string*> todo;
  for (const auto& [node, steps] : sl) {
    if (!dropped.count(node)) todo.push_back(&node);
  }
  while (!todo.empty()) {
    const std::string* node = todo.back();
    todo.pop_back();
    for (const SlStructureElement& el : sl.at(*node)) {
      auto it = dropped.find(el.next_sid);
      if (it == dropped.end()) continue;
      dropped.erase(it);
      if (auto kept = sl.find(el.next_sid); kept != sl.end()) todo.push_back(&kept->first);
    }
  }
  for (const std::string& n : dropped) sl.erase(n);
}

enum class WalkEnd { kDone, kFailed, kLimit };

class Resolver {
 public:
  Resolver(const HeadendStruct& headend, i32 topology_id, const EndpointDict& endpoint,
           const TopologyDatabase& topologies, SpfCacheTable& spf_cache, const ResolvedPath& path,
           bool headend_reads_first)
      : headend_(headend),
        reading_head_(headend_reads_first ? std::string() : headend.node_id),
        topology_id_(topology_id),
        endpoint_(endpoint),
        e_(endpoint.endpoint),
        topologies_(topologies),
        spf_cache_(spf_cache),
        path_(path) {}

  // The rules that only run when the plain walk fails or its lists do not forward: case B1
  // takes over only the steps towards the item's anchor, and the LAN step crosses a chain of
  // pseudonodes whole.
  void set_mended(bool on) { mended_ = on; }
  // Mended (first label): the headend's first label read in the SRGB this gives, where it gives
  // one (was: always the step's next node's).
  void set_first_label(const FirstLabelSrgb* first_label) { first_label_ = first_label; }
  // Builds the SL structure; false when the walk reaches its limit.
  bool backward(bool bounded, SlStructure& sl, HeldLines& lines);
  // Builds the SID structure; kFailed leaves the reason in error().
  WalkEnd forward(bool bounded, SlStructure& sl, SidStructure& sid, HeldLines& lines);
  const std::string& error() const { return error_; }

 private:
  struct Item {
    std::string node;
    std::string anchor;
    bool sid_required;
  };

  // The router in front of a LAN: the first of the pseudonode's predecessors whose next hops
  // lead into it; another may lie on a different segment of an explicit path.
  const PathPred& lan_router(const std::vector<PathPred>& in_front, const std::string& lan) const {
    for (const PathPred& q : in_front) {
      auto hops = path_.nexthops.find(std::string(q.node));
      if (hops == path_.nexthops.end()) continue;
      for (const auto& [key, next] : hops->second) {
        if (next == lan) return q;
      }
    }
    return in_front.front();
  }
  // Case A2 removes a node's steps; they are kept aside in case another branch's step still ends
  // at the node, which the forward walk then reaches.
  void set_aside(SlStructure& sl, const std::string& v) {
    auto own = sl.find(v);
    if (own == sl.end()) return;
    auto& kept = set_aside_[v];
    for (SlStructureElement& el : own->second) {
      if (std::find(kept.begin(), kept.end(), el) == kept.end()) kept.push_back(std::move(el));
    }
    sl.erase(own);
  }
  SlStructure::iterator restore_set_aside(SlStructure& sl, const std::string& n) {
    auto kept = set_aside_.find(n);
    if (kept == set_aside_.end()) return sl.end();
    auto it = sl.emplace(n, std::move(kept->second)).first;
    set_aside_.erase(kept);
    return it;
  }
  // Whether case B1 has anything to take over: with the mended rules only V's steps towards the
  // anchor (the others were checked for another anchor); without them, any SL entry of V.
  bool takes_over(const SlStructure& sl, const std::string& v, const std::string& a) const {
    auto own = sl.find(v);
    if (own == sl.end()) return true;  // case B2
    for (const SlStructureElement& el : own->second) {
      if (el.next_sid == a) return true;
    }
    return false;
  }
  void append(SlStructure& sl, const std::string& p, SlStructureElement el) {
    auto& list = sl[p];
    if (std::find(list.begin(), list.end(), el) == list.end()) list.push_back(std::move(el));
  }
  SlStructureElement element(const std::string& next_node, const std::string& next_sid, bool adj,
                             const IgpLink& link, bool lan) const {
    SlStructureElement el;
    el.af = endpoint_.af;
    el.lan_segment = lan;
    if (adj) el.link_route_key = link.route_key;
    el.next_node = next_node;
    el.next_sid = next_sid;
    el.sid_type = adj ? "adj_sid" : "prefix_sid";
    return el;
  }
  bool feasible(const std::string& n, const SlStructure& sl) {
    auto it = feasibility_.find(n);
    if (it != feasibility_.end()) return it->second;
    const bool f = check_anycast_feasibility(sl.at(n), sl, headend_.protocol, topology_id_,
                                             topologies_, n, reading_head_);
    feasibility_.emplace(n, f);
    return f;
  }
  // One element of N's list by the prefix rule; false on failure (error_ set).
  bool prefix_step(const std::string& n, const SlStructureElement& t, const SlStructure& sl,
                   HeldLines& lines,
                   const std::function<void(const std::string&, SidSubObject)>& record);

  const HeadendStruct& headend_;
  // The headend whose first label its first hop reads; empty when the headend reads it itself, as
  // a piece headend does after an egress hop or a change of topology.
  const std::string reading_head_;
  i32 topology_id_;
  const EndpointDict& endpoint_;
  const std::string& e_;
  const TopologyDatabase& topologies_;
  SpfCacheTable& spf_cache_;
  const ResolvedPath& path_;
  SpfCompareMemo compare_memo_;
  std::map<std::string, bool> feasibility_;
  SlStructure set_aside_;
  bool mended_ = false;
  const FirstLabelSrgb* first_label_ = nullptr;
  std::string error_;
};

bool Resolver::backward(bool bounded, SlStructure& sl, HeldLines& lines) {
  sl.clear();
  set_aside_.clear();
  feasibility_.clear();
  std::vector<std::string> pass_through;
  std::deque<Item> queue;
  queue.push_back({e_, e_, true});
  std::set<std::tuple<std::string, std::string, bool>> taken;
  std::set<std::string> nodes_taken;
  std::map<std::string, std::vector<std::string>> edges;  // bounded form: V to the queued P
  std::size_t walked = 0;

  while (!queue.empty()) {
    Item item = std::move(queue.front());
    queue.pop_front();
    if (bounded && !taken.emplace(item.node, item.anchor, item.sid_required).second) continue;
    const std::string& v = item.node;
    const std::string& a = item.anchor;
    const bool r = item.sid_required;
    lines.add([&] {
      return fill(
          "Endpoint {} SL structure: current_node {}, last_anchored_node {}, sid_required {}",
          {e_, v, a, word(r)});
    });
    auto queue_item = [&](const std::string& p, const std::string& anchor, bool req) {
      if (bounded) edges[v].push_back(p);
      queue.push_back({p, anchor, req});
    };

    for (const PathPred& pred0 : path_.preds(v)) {
      const std::string p0(pred0.node);
      lines.add([&] {
        return fill("Endpoint {} SL structure: previous_node {}, next_link {}",
                    {e_, p0, pred0.link->route_key});
      });
      if (!path_.nexthops.count(p0)) continue;
      std::string p = p0;
      const IgpLink* link = pred0.link;
      bool lan = false;
      if (is_pseudonode(headend_.protocol, p0)) {
        const std::vector<PathPred> in_front = path_.preds(p0);
        if (!in_front.empty()) {
          const PathPred& router = lan_router(in_front, p0);
          p = std::string(router.node);
          link = router.link;
          lan = true;
        }
        // A LAN behind a LAN: step back to the router in front of the first.
        for (std::size_t hops = 0;
             mended_ && lan && is_pseudonode(headend_.protocol, p) && hops < kStructureWalkLimit;
             ++hops) {
          const std::vector<PathPred> further = path_.preds(p);
          if (further.empty()) break;
          const PathPred& router = lan_router(further, p);
          p = std::string(router.node);
          link = router.link;
        }
      }
      const bool match = compare_memo_.compare(p, topology_id_, headend_, endpoint_, a, topologies_,
                                               spf_cache_, path_.nexthops);
      if (match && r) {
        lines.add(
            [&] { return fill("Endpoint {} SL structure: SPF successful, SID required", {e_}); });
        const std::string& next_sid = v == a ? v : a;
        lines.add([&] {
          return fill("Endpoint {} SL structure: request prefix SID to {}, next_node {}",
                      {e_, next_sid, v});
        });
        append(sl, p, element(v, next_sid, false, *link, lan));
        if (v != a) set_aside(sl, v);
        queue_item(p, a, false);
      } else if (match && !(mended_ && !takes_over(sl, v, a))) {
        lines.add([&] {
          return fill("Endpoint {} SL structure: SPF successful, SID not required", {e_});
        });
        auto own = sl.find(v);
        if (own == sl.end()) continue;
        std::vector<SlStructureElement> copy;
        for (const SlStructureElement& el : own->second) {
          if (mended_ && el.next_sid != a) continue;
          copy.push_back(el);
          copy.back().next_node = v;
        }
        // Equal-cost branches reaching P replace its list in turn: the last one stays.
        sl[p] = std::move(copy);
        if (std::find(pass_through.begin(), pass_through.end(), v) == pass_through.end()) {
          pass_through.push_back(v);
        }
        queue_item(p, a, false);
      } else if (r) {
        lines.add([&] { return fill("Endpoint {} SL structure: SPF failed, SID required", {e_}); });
        lines.add([&] {
          return fill("Endpoint {} SL structure: request adj SID to {}, next_node {}", {e_, v, v});
        });
        append(sl, p, element(v, v, true, *link, lan));
        queue_item(p, v, true);
      } else {
        lines.add(
            [&] { return fill("Endpoint {} SL structure: SPF failed, SID not required", {e_}); });
        const bool second = compare_memo_.compare(p, topology_id_, headend_, endpoint_, v,
                                                  topologies_, spf_cache_, path_.nexthops);
        if (second) {
          lines.add([&] { return fill("Endpoint {} SL structure: 2nd SPF successful", {e_}); });
          lines.add([&] {
            return fill("Endpoint {} SL structure: request prefix SID to {}, next_node {}",
                        {e_, v, v});
          });
          append(sl, p, element(v, v, false, *link, lan));
        } else {
          lines.add([&] { return fill("Endpoint {} SL structure: 2nd SPF failed", {e_}); });
          lines.add([&] {
            return fill("Endpoint {} SL structure: request adj SID to {}, next_node {}",
                        {e_, v, v});
          });
          append(sl, p, element(v, v, true, *link, lan));
        }
        queue_item(p, v, false);
      }
    }

    if (bounded) {
      nodes_taken.insert(v);
      if (nodes_taken.size() == kStructureWalkLimit) return false;
    } else if (++walked == kStructureWalkLimit) {
      return false;
    }
  }
  if (bounded && has_cycle(e_, [&](const std::string& n) {
        auto it = edges.find(n);
        return it == edges.end() ? std::vector<std::string>{} : it->second;
      })) {
    return false;
  }
  drop_pass_through(sl, pass_through);
  return true;
}

bool Resolver::prefix_step(const std::string& n, const SlStructureElement& t, const SlStructure& sl,
                           HeldLines& lines,
                           const std::function<void(const std::string&, SidSubObject)>& record) {
  const std::string& s = t.next_sid;
  const std::string& protocol = headend_.protocol;
  lines.add([&] { return fill("Endpoint {}, next SID node {} - resolving prefix SID", {e_, s}); });
  auto [base, range] =
      get_node_srgb(label_reader(n, t, reading_head_), protocol, topology_id_, topologies_);
  if (first_label_ && n == reading_head_) {
    if (const std::optional<Srgb> read = (*first_label_)(s)) {
      base = read->first;
      range = read->second;
    }
  }
  if (!base || !range) {
    error_ = fill("Unable to get SRGB base/range for node {}", {n});
    lines.add([&] { return fill("Endpoint {} - unable to get SRGB for node {}", {e_, n}); });
    return false;
  }
  lines.add([&] {
    return fill("Endpoint {}, current_node {} - SRGB base {}, range {}",
                {e_, n, num(*base), num(*range)});
  });

  if (auto following = sl.find(s); following != sl.end()) {
    lines.add([&] {
      return fill("Endpoint {}, next SID node {} - checking if possible to use global adj SID",
                  {e_, s});
    });
    std::vector<AdjSidSubObject> globals;
    for (const SlStructureElement& f : following->second) {
      if (f.sid_type != "adj_sid") break;
      auto g = get_adj_sid(s, protocol, f.af, f.link_route_key, f.lan_segment, true, f.next_node,
                           topology_id_, topologies_);
      if (!g || !fits_srgb(g->sid_value, *base, *range)) break;
      globals.push_back(std::move(*g));
    }
    if (globals.size() == following->second.size()) {
      lines.add([&] {
        return fill("Endpoint {}, next SID node {} - will use global adj SID", {e_, s});
      });
      for (std::size_t i = 0; i < globals.size(); ++i) {
        const SlStructureElement& f = following->second[i];
        lines.add([&] {
          return fill("Endpoint {}, next SID node {} - getting global adj SID for {}",
                      {e_, s, f.next_node});
        });
        AdjSidSubObject g = std::move(globals[i]);
        g.sid_value = g.sid_value + *base;  // fits_srgb keeps this within the label range
        lines.add([&] {
          return fill("Endpoint {}, next SID node {}, global adj SID {} ",
                      {e_, f.next_sid, num(g.sid_value)});
        });
        record(f.next_sid, SidSubObject{std::move(g)});
      }
      return true;
    }
  }

  auto prefix = get_prefix_sid(s, protocol, t.af, topology_id_, topologies_);
  if (!prefix) {
    error_ = fill("Unable to get Prefix SID for node {}", {s});
    lines.add([&] { return fill("Endpoint {} - unable to get prefix SID for node {}", {e_, s}); });
    return false;
  }
  PrefixSidSubObject sid_object = std::move(prefix->first);
  lines.add([&] {
    return fill("Endpoint {}, next SID node {} - prefix SID {}",
                {e_, s, num(sid_object.sid_value)});
  });
  if (!fits_srgb(sid_object.sid_value, *base, *range)) {
    error_ = fill("Prefix SID for node {} exceeds SRGB for node {}", {s, n});
    lines.add([&] {
      return fill("Endpoint {} - prefix SID for node {} exceeds SRGB for node {}", {e_, s, n});
    });
    return false;
  }
  sid_object.sid_value = sid_object.sid_value + *base;
  record(s, SidSubObject{std::move(sid_object)});
  return true;
}

WalkEnd Resolver::forward(bool bounded, SlStructure& sl, SidStructure& sid, HeldLines& lines) {
  sid.clear();
  std::deque<std::string> queue{headend_.node_id};
  std::set<std::string> taken;
  std::size_t walked = 0;
  const std::string& protocol = headend_.protocol;

  while (!queue.empty()) {
    const std::string n = std::move(queue.front());
    queue.pop_front();
    if (bounded && !taken.insert(n).second) continue;
    lines.add([&] {
      return fill("Endpoint {} - resolving SID structure, current_node {}", {e_, n});
    });
    auto own = sl.find(n);
    if (own == sl.end()) own = restore_set_aside(sl, n);
    if (own == sl.end()) {
      error_ = fill("SL structure corrupted on node {}", {n});
      lines.add([&] { return fill("Endpoint {} - SID structure corrupted on node {}", {e_, n}); });
      return WalkEnd::kFailed;
    }
    auto& targets = sid[n];
    if (own->second.size() >= 2) {
      lines.add([&] {
        return fill("Endpoint {} - checking anycast feasibility in SID structure, current_node {}",
                    {e_, n});
      });
      if (feasible(n, sl)) {
        lines.add([&] {
          return fill("Endpoint {}, current_node {} - suggesting anycast SID", {e_, n});
        });
        reference_suggest_anycast_sid({n}, sl, protocol, topology_id_, topologies_, reading_head_);
      }
    }
    auto record = [&](const std::string& k, SidSubObject s) {
      auto& list = targets[k];
      if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
      if (k != e_) queue.push_back(k);
    };
    const std::vector<SlStructureElement>& steps = own->second;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const SlStructureElement& t = steps[i];
      const std::string& s = t.next_sid;
      if (t.suggested_anycast_sid) {
        record(s, SidSubObject{*t.suggested_anycast_sid});
      } else if (t.sid_type == "prefix_sid") {
        if (!prefix_step(n, t, sl, lines, record)) return WalkEnd::kFailed;
      } else {
        lines.add([&] {
          return fill("Endpoint {}, next SID node {} - resolving adj SID", {e_, s});
        });
        auto adj = get_adj_sid(n, protocol, t.af, t.link_route_key, t.lan_segment, false,
                               t.next_node, topology_id_, topologies_);
        if (!adj) {
          error_ = "Unable to get Adj SID for link " + optional_text_form(t.link_route_key);
          lines.add([&] {
            return fill("Endpoint {} - unable to get adj SID for next SID node {}", {e_, s});
          });
          return WalkEnd::kFailed;
        }
        lines.add([&] {
          return fill("Endpoint {}, next SID node {}, adj SID {} ", {e_, s, num(adj->sid_value)});
        });
        record(s, SidSubObject{std::move(*adj)});
      }
    }
    if (bounded) {
      if (taken.size() == kStructureWalkLimit) return WalkEnd::kLimit;
    } else if (++walked == kStructureWalkLimit) {
      return WalkEnd::kLimit;
    }
  }
  if (bounded && has_cycle(headend_.node_id, [&](const std::string& n) {
        std::vector<std::string> next;
        if (auto it = sid.find(n); it != sid.end()) {
          for (const auto& [k, sids] : it->second) {
            if (sid.count(k)) next.push_back(k);
          }
        }
        return next;
      })) {
    return WalkEnd::kLimit;
  }
  return WalkEnd::kDone;
}

// The outcome of one walk of both structures.
struct Walked {
  bool built = false;
  std::optional<std::string> error;
  SlStructure sl;
  std::optional<SidStructure> sid;
};

SidDict failed_sid_dict(const std::string& endpoint, std::string error, i32 metric) {
  SidDict d;
  d.endpoint = endpoint;
  d.error = std::move(error);
  d.metric = metric;
  return d;
}

}  // namespace

SidResolution reference_resolve_sid_structure(
    const HeadendStruct* headend, i32 topology_id, const EndpointDict& endpoint,
    const TopologyDatabase& topologies, const CandidatePath* candidate_path,
    SpfCacheTable& spf_cache, const DisjointGroupTable* disjoint_groups,
    const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log, bool debug,
    ConstrainedRunMemo* constrained_runs, bool headend_reads_first, std::size_t record_limit) {
  const std::string& e = endpoint.endpoint;
  SidResolution out;
  send_debug(
      log, [&] { return fill("Resolving CSPF and nexthops for endpoint {}", {e}); }, debug);
  ResolvedPath path =
      resolve_path(headend, topology_id, endpoint, topologies, candidate_path, spf_cache,
                   disjoint_groups, mesh_disjoint_groups, constrained_runs);
  if (!path.found) {
    // The path step answers all maps or none, so only the first of the three tests can fail.
    send_debug(
        log, [&] { return fill("Endpoint {} - SPF failed (distances not found)", {e}); }, debug);
    out.sid_dict = failed_sid_dict(e, "SPF failed", kUnreachable);
    return out;
  }
  const i32 d = path.distance;
  send_debug(
      log, [&] { return fill("Endpoint {} - resolving SL structure", {e}); }, debug);
  if (!headend) {
    send_debug(
        log, [&] { return fill("Endpoint {} - SID structure failed, no idea why", {e}); }, debug);
    out.sid_dict = failed_sid_dict(e, "Unknown reason", d);
    return out;
  }

  Resolver resolver(*headend, topology_id, endpoint, topologies, spf_cache, path,
                    headend_reads_first);
  using Attempt = Walked;
  // The forward walk over the attempt's SL structure.
  auto encode = [&](Attempt& a, HeldLines& kept) {
    HeldLines lines(log, debug);
    kept.add([&] { return fill("Endpoint {} - resolving SID structure", {e}); });
    SidStructure sid;
    WalkEnd end = resolver.forward(false, a.sl, sid, lines);
    if (end == WalkEnd::kLimit) {
      lines.drop();
      // The abandoned attempt's suggestions go; the backward walk leaves none.
      for (auto& [node, steps] : a.sl) {
        for (SlStructureElement& el : steps) el.suggested_anycast_sid.reset();
      }
      end = resolver.forward(true, a.sl, sid, lines);
    }
    lines.move_to(kept);
    if (end == WalkEnd::kFailed) {
      a.error = resolver.error();
    } else if (end == WalkEnd::kLimit) {
      kept.add([&] { return fill("Endpoint {} - TTL exceeded when building SID structure", {e}); });
      a.error = "TTL exceeded when building SID structure";
    } else {
      a.sid = std::move(sid);
    }
  };
  auto attempt = [&](HeldLines& kept) {
    Attempt a;
    HeldLines lines(log, debug);
    a.built = resolver.backward(false, a.sl, lines);
    if (!a.built) {
      lines.drop();
      a.built = resolver.backward(true, a.sl, lines);
    }
    lines.move_to(kept);
    if (!a.built) {
      kept.add([&] { return fill("Endpoint {} - TTL exceeded when building SL structure", {e}); });
      a.error = "TTL exceeded when building SL structure";
      return a;
    }
    encode(a, kept);
    return a;
  };

  HeldLines lines(log, debug);
  Attempt walk = attempt(lines);
  std::optional<ForwardingCheck> check;
  auto checker = [&]() -> ForwardingCheck& {
    if (!check) {
      check.emplace(*headend, topology_id, endpoint, topologies, spf_cache, candidate_path,
                    headend_reads_first);
    }
    return *check;
  };
  auto forwards = [&](const Attempt& a) { return checker().forwards_all(a.sid, d); };
  FirstLabelSrgb first_label;
  if (!headend_reads_first) {
    first_label = [&](const std::string& node) { return checker().first_hop_srgb(node); };
  }
  // Mended (first label): the attempt's steps encoded again with the headend's first label read
  // where the IGP hands it to.
  auto relabelled = [&](const Attempt& base, HeldLines& kept) {
    Attempt a;
    a.built = true;
    a.sl = base.sl;
    for (auto& [node, steps] : a.sl) {
      for (SlStructureElement& el : steps) el.suggested_anycast_sid.reset();
    }
    resolver.set_first_label(&first_label);
    encode(a, kept);
    resolver.set_first_label(nullptr);
    return a;
  };
  std::optional<JoinedPath> joined;
  if (walk.error || !forwards(walk)) {
    // Only here the mended rules run: they would change lists that forward as they are. An
    // explicit path is taken segment by segment before the mended rules, which is what mends
    // its walks; that resolution is the built one's (segment_join), not repeated here.
    bool mended = false;
    if (walk.built && first_label) {
      HeldLines again(log, debug);
      Attempt a = relabelled(walk, again);
      if (!a.error && forwards(a)) {
        walk = std::move(a);
        again.move_to(lines);
        mended = true;
      }
    }
    if (!mended && !path.run && path.legs && candidate_path) {
      joined =
          resolve_per_segment(*headend, topology_id, endpoint, topologies, spf_cache,
                              *candidate_path, *path.legs, headend_reads_first, record_limit, log);
      // Where the path forks at an anycast hop, a branch may end at another cost: its lists go.
      if (joined && !joined->too_large) {
        joined->sid_lists = checker().forwarding_lists(std::move(joined->sid_lists), d);
      }
      if (joined && (joined->too_large || !joined->sid_lists.empty())) {
        lines.drop();  // the lines of a walk that was not kept
        mended = true;
      } else {
        joined.reset();
      }
    }
    if (!mended) {
      HeldLines mended_lines(log, debug);
      resolver.set_mended(true);
      Attempt again = attempt(mended_lines);
      resolver.set_mended(false);
      if (!again.error && forwards(again)) {
        walk = std::move(again);
        lines.drop();
        mended_lines.move_to(lines);
        mended = true;
      } else if (again.built && first_label) {
        HeldLines label_lines(log, debug);
        resolver.set_mended(true);
        Attempt both = relabelled(again, label_lines);
        resolver.set_mended(false);
        if (!both.error && forwards(both)) {
          walk = std::move(both);
          lines.drop();
          mended_lines.move_to(lines);
          label_lines.move_to(lines);
          mended = true;
        }
      }
    }
    if (!mended && !walk.error) {
      // No list that forwards along the path: nothing is published as a success.
      lines.add([&] { return fill("Endpoint {} - SID structure failed, no idea why", {e}); });
      walk.error = "No segment list forwards along the computed path";
    }
  }
  lines.publish();
  if (!joined && walk.error) {
    out.sid_dict = failed_sid_dict(e, std::move(*walk.error), d);
    return out;
  }

  send_debug(
      log, [&] { return fill("Endpoint {} - successfully built SID structure", {e}); }, debug);
  SidDict& r = out.sid_dict;
  r.endpoint = e;
  if (joined) {
    r.sl_structure = std::move(joined->sl_structure);
    r.sid_structure = std::move(joined->sid_structure);
    r.nexthops = NextHopTable(joined->nexthops);
    r.sid_lists = std::move(joined->sid_lists);
    r.lists_too_large = joined->too_large;
  } else {
    r.sl_structure = std::move(walk.sl);
    r.sid_structure = std::move(*walk.sid);
    r.nexthops = std::move(path.nexthops);
  }
  r.metric = d;
  r.success = true;
  out.walked_links = std::move(path.walked_links);
  return out;
}

void reference_suggest_anycast_sid(const std::vector<std::string>& nodes, SlStructure& sl_structure,
                                   const std::string& protocol, i32 topology_id,
                                   const TopologyDatabase& topologies, const std::string& headend) {
  std::vector<std::string> level = nodes;
  std::set<std::vector<std::string>> examined;
  for (std::size_t depth = 0; depth < kStructureWalkLimit; ++depth) {
    if (!examined.insert(level).second) return;
    std::string af = "ipv4";
    std::vector<std::string> next;
    bool seen = false;
    std::optional<i32> base;
    if (!level.empty() && !sl_structure.empty()) {
      for (const std::string& x : level) {
        auto own = sl_structure.find(x);
        if (own == sl_structure.end() || own->second.empty()) continue;
        for (const SlStructureElement& el : own->second) {
          const auto srgb =
              get_node_srgb(label_reader(x, el, headend), protocol, topology_id, topologies);
          if (!srgb.first) return;
          base = srgb.first;
          af = el.af;
          if (std::find(next.begin(), next.end(), el.next_sid) == next.end()) {
            next.push_back(el.next_sid);
          }
        }
        seen = true;
      }
    }
    if (next.size() == 1) return;
    const std::optional<PrefixSidSubObject> anycast =
        get_anycast_sid(next, protocol, af, topology_id, topologies);
    if (!anycast) return;
    if (seen && base && fits_label(i64{anycast->sid_value} + *base)) {
      const PrefixSidSubObject suggested{anycast->af, anycast->sid_value + *base, anycast->prefix};
      for (const std::string& x : level) {
        auto own = sl_structure.find(x);
        if (own == sl_structure.end()) continue;
        for (SlStructureElement& el : own->second) el.suggested_anycast_sid = suggested;
      }
    }
    level = std::move(next);
  }
}

}  // namespace qv::resolution_reference
