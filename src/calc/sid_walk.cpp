#include "calc/sid_walk.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "calc/anycast_feasibility.h"
#include "calc/debug_text.h"
#include "calc/sid_ranges.h"
#include "calc/sid_structure.h"
#include "calc/walk_graph.h"
#include "common/keepalive.h"
#include "path/node_attributes.h"
#include "path/sid_lookups.h"

namespace qv {

namespace {

// Each walk fails when it finishes its 255th item.
constexpr std::size_t kStructureWalkLimit = 255;

const char* word(bool b) { return b ? "true" : "false"; }

std::string num(i64 v) { return std::to_string(v); }

bool is_pseudonode(const std::string& protocol, std::string_view id) {
  if (protocol == "isis") return id.size() >= 2 && id.substr(id.size() - 2) != "00";
  return id.find('d') != std::string_view::npos;
}

// Whether the directed graph given by `next` has a cycle reachable from `start`.
template <class Node, class Next>
bool has_cycle(const Node& start, Next&& next) {
  std::map<Node, int> state;  // 1 on the current route, 2 done
  std::vector<std::pair<Node, std::vector<Node>>> stack;
  state[start] = 1;
  stack.emplace_back(start, next(start));
  while (!stack.empty()) {
    auto& [node, succ] = stack.back();
    if (succ.empty()) {
      state[node] = 2;
      stack.pop_back();
      continue;
    }
    Node s = std::move(succ.back());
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

// Whether the edges (from, to) reach a cycle from `start`; sorts the edges. Nodes are below
// `node_count`; `state` is scratch.
bool edges_reach_cycle(u32 start, std::vector<std::pair<u32, u32>>& edges, u32 node_count,
                       std::vector<std::uint8_t>& state) {
  std::sort(edges.begin(), edges.end());
  state.assign(node_count, 0);  // 1 on the current route, 2 done
  auto first_edge = [&](u32 n) {
    return static_cast<std::size_t>(
        std::lower_bound(edges.begin(), edges.end(), std::pair<u32, u32>{n, 0}) - edges.begin());
  };
  std::vector<std::pair<u32, std::size_t>> stack{{start, first_edge(start)}};
  state[start] = 1;
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == edges.size() || edges[next].first != node) {
      state[node] = 2;
      stack.pop_back();
      continue;
    }
    const u32 to = edges[next++].second;
    if (state[to] == 1) return true;
    if (state[to] == 2) continue;
    state[to] = 1;
    stack.emplace_back(to, first_edge(to));
  }
  return false;
}

// One step of the SL structure while the backward walk builds it, on the walk graph's ids. Two
// steps are the same when their texts would be: the link counts only for an adjacency step.
struct WalkStep {
  u32 next_node;
  u32 next_sid;
  u32 key;
  const IgpLink* link;
  bool adj;
  bool lan;
  bool operator==(const WalkStep& o) const {
    return next_node == o.next_node && next_sid == o.next_sid && adj == o.adj && lan == o.lan &&
           (!adj || key == o.key);
  }
};

// Steps per node, reused from walk to walk: only the nodes touched are reset.
class WalkSteps {
 public:
  void reset(u32 node_count) {
    for (u32 t : touched_) {
      lists_[t].clear();
      present_[t] = 0;
    }
    touched_.clear();
    if (lists_.size() < node_count) {
      lists_.resize(node_count);
      present_.resize(node_count, 0);
    }
  }
  bool has(u32 v) const { return present_[v] != 0; }
  std::vector<WalkStep>& at(u32 v) { return lists_[v]; }
  // The node's list, made empty when it has none.
  std::vector<WalkStep>& slot(u32 v) {
    if (!present_[v]) {
      present_[v] = 1;
      touched_.push_back(v);
    }
    return lists_[v];
  }
  void erase(u32 v) {
    present_[v] = 0;
    lists_[v].clear();
  }
  // Every node that had a list at some point, possibly twice.
  const std::vector<u32>& touched() const { return touched_; }

 private:
  std::vector<std::vector<WalkStep>> lists_;
  std::vector<std::uint8_t> present_;
  std::vector<u32> touched_;
};

// Removes the entries of the pass-through nodes, except those a step of a remaining node ends at:
// on equal-cost branches one predecessor may take over a node's steps while another steps to the
// node itself, and then the node's own steps carry that branch on.
void drop_pass_through(WalkSteps& sl, const std::vector<u32>& pass_through,
                       std::vector<std::uint8_t>& dropped) {
  if (pass_through.empty()) return;
  for (u32 n : pass_through) dropped[n] = 1;
  std::vector<u32> todo;
  for (u32 n : sl.touched()) {
    if (sl.has(n) && !dropped[n]) todo.push_back(n);
  }
  while (!todo.empty()) {
    const u32 node = todo.back();
    todo.pop_back();
    for (const WalkStep& el : sl.at(node)) {
      if (!dropped[el.next_sid]) continue;
      dropped[el.next_sid] = 0;
      if (sl.has(el.next_sid)) todo.push_back(el.next_sid);
    }
  }
  for (u32 n : pass_through) {
    if (dropped[n]) sl.erase(n);
    dropped[n] = 0;
  }
}

// The scratch of the backward walks, shared by all resolutions: they never nest.
// One item of the backward walk's queue.
struct WalkItem {
  u32 node;
  u32 anchor;
  bool sid_required;
};

// A predecessor entry as the backward walk takes it: the router it leads to (beyond LANs) and
// the link it arrives over; `next_hops` false when the entry is passed over.
struct WalkEntry {
  bool next_hops = false;
  u32 p = 0;
  WalkPred link{};
  bool lan = false;
};

// Predecessor lists up to this long are taken entry by entry; longer ones remember their entries.
constexpr std::size_t kShortPredList = 8;
// How many items the backward walk takes between two chances to send the due keepalive.
constexpr std::size_t kItemsBetweenKeepalives = 64;

struct BackwardScratch {
  std::vector<WalkItem> queue;
  std::vector<std::pair<u32, u32>> edges;  // bounded form: V to the queued P
  std::vector<u32> taken_nodes;            // where node_taken is set
  WalkSteps sl;
  WalkSteps set_aside;
  std::vector<std::uint8_t> flags;  // pass-through marks, then drop marks; left all zero
  std::vector<u32> pass_through;
  std::vector<std::uint8_t> node_taken;
  std::vector<WalkPred> preds;
  std::vector<WalkPred> in_front;
  FlatTable taken;  // bounded form: items taken
  std::vector<std::uint8_t> cycle_state;
  // A long predecessor list's entries met so far in one item, and where each leads.
  FlatTable entry_seen;
  std::vector<WalkEntry> entries;
  std::vector<WalkStep> copy;

  void reset(u32 node_count) {
    sl.reset(node_count);
    set_aside.reset(node_count);
    if (flags.size() < node_count) flags.resize(node_count, 0);
    for (u32 n : pass_through) flags[n] = 0;
    pass_through.clear();
    if (node_taken.size() < node_count) node_taken.resize(node_count, 0);
    for (u32 n : taken_nodes) node_taken[n] = 0;
    taken_nodes.clear();
    queue.clear();
    edges.clear();
  }
};

BackwardScratch& backward_scratch() {
  static BackwardScratch scratch;
  return scratch;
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
        context_{headend, topology_id, endpoint, topologies, spf_cache},
        graph_(make_walk_graph(path, context_)) {}

  // Both walks by the given rules; the lines of the attempt are appended to `kept`.
  Walked attempt(const WalkRules& rules, HeldLines& kept);
  // The forward walk again over the SL structure of the attempt just made.
  Walked reencode(const Walked& base, const WalkRules& rules, HeldLines& kept);
  void encode(Walked& a, HeldLines& kept);
  // Builds the SL structure; false when the walk reaches its limit.
  bool backward(bool bounded, SlStructure& sl, HeldLines& lines);
  // The plain walk without the mended rules, built as backward builds it. When the walk reaches
  // its limit, which on wide equal-cost paths is most of the time, only its course is walked:
  // its comparisons (counted as the full walk counts them) and which nodes hold steps.
  bool plain_backward(SlStructure& sl, HeldLines& lines);
  // Builds the SID structure; kFailed leaves the reason in error().
  WalkEnd forward(bool bounded, SlStructure& sl, SidStructure& sid, HeldLines& lines);
  const std::string& error() const { return error_; }
  NextHopTable stored_next_hops() const { return graph_->stored_next_hops(); }

 private:
  using Item = WalkItem;

  std::string name(u32 n) const { return std::string(graph_->name(n)); }
  // The router in front of a LAN: the first of the pseudonode's predecessors whose next hops
  // lead into it; another may lie on a different segment of an explicit path.
  const WalkPred& lan_router(const std::vector<WalkPred>& in_front, u32 lan) const {
    for (const WalkPred& q : in_front) {
      if (graph_->leads_to(q.node, lan)) return q;
    }
    return in_front.front();
  }
  // Where a predecessor entry leads: a LAN is crossed to the router in front of it (and, by the
  // mended rules, a LAN behind a LAN too).
  WalkEntry resolve_entry(const WalkPred& pred0, BackwardScratch& w) const {
    WalkEntry out;
    const u32 p0 = pred0.node;
    if (!graph_->has_next_hops(p0)) return out;
    out.next_hops = true;
    out.p = p0;
    out.link = pred0;
    if (is_pseudonode(p0)) {
      graph_->preds(p0, w.in_front);
      if (!w.in_front.empty()) {
        out.link = lan_router(w.in_front, p0);
        out.p = out.link.node;
        out.lan = true;
      }
      // A LAN behind a LAN: step back to the router in front of the first.
      for (std::size_t hops = 0;
           mended_ && out.lan && is_pseudonode(out.p) && hops < kStructureWalkLimit; ++hops) {
        graph_->preds(out.p, w.in_front);
        if (w.in_front.empty()) break;
        out.link = lan_router(w.in_front, out.p);
        out.p = out.link.node;
      }
    }
    return out;
  }
  // Case A2 removes a node's steps; they are kept aside in case another branch's step still ends
  // at the node, which the forward walk then reaches.
  static void set_aside(BackwardScratch& w, u32 v) {
    if (!w.sl.has(v)) return;
    std::vector<WalkStep>& kept = w.set_aside.slot(v);
    for (const WalkStep& el : w.sl.at(v)) {
      if (std::find(kept.begin(), kept.end(), el) == kept.end()) kept.push_back(el);
    }
    w.sl.erase(v);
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
  static bool takes_over(WalkSteps& sl, u32 v, u32 a) {
    if (!sl.has(v)) return true;  // case B2
    for (const WalkStep& el : sl.at(v)) {
      if (el.next_sid == a) return true;
    }
    return false;
  }
  static void append(WalkSteps& sl, u32 p, const WalkStep& el) {
    std::vector<WalkStep>& list = sl.slot(p);
    if (std::find(list.begin(), list.end(), el) == list.end()) list.push_back(el);
  }
  SlStructureElement text_step(const WalkStep& step) const {
    SlStructureElement el;
    el.af = endpoint_.af;
    el.lan_segment = step.lan;
    if (step.adj) el.link_route_key = step.link->route_key;
    el.next_node = name(step.next_node);
    el.next_sid = name(step.next_sid);
    el.sid_type = step.adj ? "adj_sid" : "prefix_sid";
    return el;
  }
  void text_steps(WalkSteps& steps, SlStructure& out) const {
    for (u32 n : steps.touched()) {
      if (!steps.has(n)) continue;
      auto [it, added] = out.try_emplace(name(n));
      if (!added) continue;
      for (const WalkStep& step : steps.at(n)) it->second.push_back(text_step(step));
    }
  }
  bool walk(bool bounded, bool course_only, SlStructure& sl, HeldLines& lines);
  bool is_pseudonode(u32 n) const { return qv::is_pseudonode(headend_.protocol, graph_->name(n)); }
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
  WalkContext context_;
  std::unique_ptr<WalkGraph> graph_;
  std::map<std::string, bool> feasibility_;
  SlStructure set_aside_;
  bool mended_ = false;
  const WalkRules* rules_ = nullptr;  // of the attempt under way
  std::string error_;
};

bool Resolver::backward(bool bounded, SlStructure& text_sl, HeldLines& lines) {
  return walk(bounded, false, text_sl, lines);
}

bool Resolver::plain_backward(SlStructure& sl, HeldLines& lines) {
  if (mended_ || !graph_->set_uncounted(false)) return walk(false, false, sl, lines);
  HeldLines none(lines.sink(), false);
  if (!walk(false, true, sl, none)) return false;
  // Within the limit: the full walk takes the same course, and its comparisons are counted.
  graph_->set_uncounted(true);
  const bool built = walk(false, false, sl, lines);
  graph_->set_uncounted(false);
  return built;
}

// With `course_only`, steps are not built: a node holds steps or not, which is what decides
// whether a predecessor is queued.
bool Resolver::walk(bool bounded, bool course_only, SlStructure& text_sl, HeldLines& lines) {
  text_sl.clear();
  set_aside_.clear();
  feasibility_.clear();
  const WalkGraph& g = *graph_;
  BackwardScratch& w = backward_scratch();
  w.reset(g.node_count());
  WalkSteps& sl = w.sl;
  const u32 e = g.find(e_);
  if (e == WalkGraph::kAbsent) {
    // An endpoint the path does not hold has no predecessors: one item and nothing to build.
    lines.add([&] {
      return fill(
          "Endpoint {} SL structure: current_node {}, last_anchored_node {}, sid_required {}",
          {e_, e_, e_, word(true)});
    });
    return true;
  }
  std::vector<Item>& queue = w.queue;
  queue.push_back({e, e, true});
  FlatTable& taken = w.taken;
  taken.clear();
  auto item_key = [](u32 node, u32 anchor, bool required) {
    return (u64{node} << 33) | (u64{anchor} << 1) | (required ? 1 : 0);
  };
  std::size_t nodes_taken = 0;
  std::vector<std::pair<u32, u32>>& edges = w.edges;
  std::size_t walked = 0;

  for (std::size_t head = 0; head < queue.size(); ++head) {
    // On an explicit path of thousands of hops an item takes a while: the engine's keepalive goes
    // on meanwhile.
    if (head % kItemsBetweenKeepalives == kItemsBetweenKeepalives - 1) send_due_keepalive();
    const Item item = queue[head];
    if (bounded) {
      const u64 key = item_key(item.node, item.anchor, item.sid_required);
      if (taken.find(key, 0) != FlatTable::kMissing) continue;
      taken.put(key, 0, 1);
    }
    const u32 v = item.node;
    const u32 a = item.anchor;
    const bool r = item.sid_required;
    lines.add([&] {
      return fill(
          "Endpoint {} SL structure: current_node {}, last_anchored_node {}, sid_required {}",
          {e_, g.name(v), g.name(a), word(r)});
    });
    bool repeat = false;  // the entry being taken was met before in this item
    auto queue_item = [&](u32 p, u32 anchor, bool req) {
      if (bounded) {
        // It would queue the item its first time queued, which is taken before this one, and
        // its edge adds nothing to the cycle test.
        if (repeat) return;
        edges.emplace_back(v, p);
      }
      queue.push_back({p, anchor, req});
    };

    // Nothing in the loop reads other predecessors into this list.
    g.preds(v, w.preds);
    // An explicit path that comes back lists a node's predecessors once per leg. An entry met
    // again in this item takes the branch it took before and changes no step, unless an entry
    // leading back to v itself has changed v's steps since: it writes its lines, makes its
    // comparisons (hits count) and queues what it queued.
    const bool long_list = w.preds.size() > kShortPredList;
    if (long_list) {
      w.entry_seen.clear();
      w.entries.clear();
    }
    bool v_changed = false;
    for (const WalkPred& pred0 : w.preds) {
      const u32 p0 = pred0.node;
      lines.add([&] {
        return fill("Endpoint {} SL structure: previous_node {}, next_link {}",
                    {e_, g.name(p0), pred0.link->route_key});
      });
      u32 seen_as = FlatTable::kMissing;
      if (long_list) {
        const u64 link_id = reinterpret_cast<std::uintptr_t>(pred0.link);
        seen_as = w.entry_seen.find(p0, link_id);
        if (seen_as == FlatTable::kMissing) {
          w.entry_seen.put(p0, link_id, static_cast<u32>(w.entries.size()));
          w.entries.push_back(resolve_entry(pred0, w));
        }
      }
      const WalkEntry entry =
          long_list ? w.entries[seen_as == FlatTable::kMissing ? w.entries.size() - 1 : seen_as]
                    : resolve_entry(pred0, w);
      if (!entry.next_hops) continue;
      const u32 p = entry.p;
      const WalkPred& link = entry.link;
      const bool lan = entry.lan;
      if (p == v) v_changed = true;
      repeat = seen_as != FlatTable::kMissing && !v_changed;
      auto step = [&](u32 next_sid, bool adj) {
        return WalkStep{v, next_sid, link.key, link.link, adj, lan};
      };
      const bool match = graph_->compare(p, a);
      if (match && r) {
        lines.add(
            [&] { return fill("Endpoint {} SL structure: SPF successful, SID required", {e_}); });
        lines.add([&] {
          return fill("Endpoint {} SL structure: request prefix SID to {}, next_node {}",
                      {e_, g.name(a), g.name(v)});
        });
        if (repeat) {
        } else if (course_only) {
          sl.slot(p);
          if (v != a && sl.has(v)) sl.erase(v);
        } else {
          append(sl, p, step(a, false));
          if (v != a) set_aside(w, v);
        }
        queue_item(p, a, false);
      } else if (match && !(mended_ && !takes_over(sl, v, a))) {
        lines.add([&] {
          return fill("Endpoint {} SL structure: SPF successful, SID not required", {e_});
        });
        if (!sl.has(v)) continue;
        if (course_only) {
          if (!repeat) sl.slot(p);
          queue_item(p, a, false);
          continue;
        }
        if (!repeat) {
          std::vector<WalkStep>& copy = w.copy;
          copy.clear();
          for (const WalkStep& el : sl.at(v)) {
            if (mended_ && el.next_sid != a) continue;
            copy.push_back(el);
            copy.back().next_node = v;
          }
          // Equal-cost branches reaching P replace its list in turn: the last one stays.
          sl.slot(p) = copy;
          if (!w.flags[v]) {
            w.flags[v] = 1;
            w.pass_through.push_back(v);
          }
        }
        queue_item(p, a, false);
      } else if (r) {
        lines.add([&] { return fill("Endpoint {} SL structure: SPF failed, SID required", {e_}); });
        lines.add([&] {
          return fill("Endpoint {} SL structure: request adj SID to {}, next_node {}",
                      {e_, g.name(v), g.name(v)});
        });
        if (repeat) {
        } else if (course_only) {
          sl.slot(p);
        } else {
          append(sl, p, step(v, true));
        }
        queue_item(p, v, true);
      } else {
        lines.add(
            [&] { return fill("Endpoint {} SL structure: SPF failed, SID not required", {e_}); });
        const bool second = graph_->compare(p, v);
        if (second) {
          lines.add([&] { return fill("Endpoint {} SL structure: 2nd SPF successful", {e_}); });
          lines.add([&] {
            return fill("Endpoint {} SL structure: request prefix SID to {}, next_node {}",
                        {e_, g.name(v), g.name(v)});
          });
          if (!course_only && !repeat) append(sl, p, step(v, false));
        } else {
          lines.add([&] { return fill("Endpoint {} SL structure: 2nd SPF failed", {e_}); });
          lines.add([&] {
            return fill("Endpoint {} SL structure: request adj SID to {}, next_node {}",
                        {e_, g.name(v), g.name(v)});
          });
          if (!course_only && !repeat) append(sl, p, step(v, true));
        }
        if (course_only && !repeat) sl.slot(p);
        queue_item(p, v, false);
      }
    }

    if (bounded) {
      if (!w.node_taken[v]) {
        w.node_taken[v] = 1;
        w.taken_nodes.push_back(v);
        ++nodes_taken;
      }
      if (nodes_taken == kStructureWalkLimit) return false;
    } else if (++walked == kStructureWalkLimit) {
      return false;
    }
  }
  if (bounded && edges_reach_cycle(e, edges, g.node_count(), w.cycle_state)) return false;
  if (course_only) return true;
  drop_pass_through(sl, w.pass_through, w.flags);
  text_steps(sl, text_sl);
  text_steps(w.set_aside, set_aside_);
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
  if (n == reading_head_ && rules_->first_label_srgb) {
    if (const std::optional<Srgb> read = rules_->first_label_srgb(s)) {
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
        suggest_anycast_sid({n}, sl, protocol, topology_id_, topologies_, reading_head_);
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

Walked Resolver::attempt(const WalkRules& rules, HeldLines& kept) {
  mended_ = rules.mended;
  rules_ = &rules;
  Walked a;
  HeldLines lines(kept.sink(), kept.debug());
  a.built = plain_backward(a.sl, lines);
  if (!a.built) {
    lines.drop();
    a.built = backward(true, a.sl, lines);
  }
  lines.move_to(kept);
  if (!a.built) {
    kept.add([&] { return fill("Endpoint {} - TTL exceeded when building SL structure", {e_}); });
    a.error = "TTL exceeded when building SL structure";
    return a;
  }
  encode(a, kept);
  return a;
}

Walked Resolver::reencode(const Walked& base, const WalkRules& rules, HeldLines& kept) {
  rules_ = &rules;
  Walked a;
  a.built = true;
  // Steps a forward walk restored from those set aside stay, and stand for them.
  a.sl = base.sl;
  for (auto& [node, steps] : a.sl) {
    for (SlStructureElement& el : steps) el.suggested_anycast_sid.reset();
  }
  encode(a, kept);
  return a;
}

void Resolver::encode(Walked& a, HeldLines& kept) {
  HeldLines lines(kept.sink(), kept.debug());
  kept.add([&] { return fill("Endpoint {} - resolving SID structure", {e_}); });
  SidStructure sid;
  WalkEnd end = forward(false, a.sl, sid, lines);
  if (end == WalkEnd::kLimit) {
    lines.drop();
    // The abandoned attempt's suggestions go; the backward walk leaves none.
    for (auto& [node, steps] : a.sl) {
      for (SlStructureElement& el : steps) el.suggested_anycast_sid.reset();
    }
    end = forward(true, a.sl, sid, lines);
  }
  lines.move_to(kept);
  if (end == WalkEnd::kFailed) {
    a.error = error();
  } else if (end == WalkEnd::kLimit) {
    kept.add([&] { return fill("Endpoint {} - TTL exceeded when building SID structure", {e_}); });
    a.error = "TTL exceeded when building SID structure";
  } else {
    a.sid = std::move(sid);
  }
}

}  // namespace

struct StructureWalk::Impl {
  Resolver resolver;
};

StructureWalk::StructureWalk(const HeadendStruct& headend, i32 topology_id,
                             const EndpointDict& endpoint, const TopologyDatabase& topologies,
                             SpfCacheTable& spf_cache, const ResolvedPath& path,
                             bool headend_reads_first)
    : impl_(new Impl{Resolver(headend, topology_id, endpoint, topologies, spf_cache, path,
                              headend_reads_first)}) {}

StructureWalk::~StructureWalk() = default;

Walked StructureWalk::attempt(const WalkRules& rules, HeldLines& kept) {
  return impl_->resolver.attempt(rules, kept);
}

NextHopTable StructureWalk::stored_next_hops() const { return impl_->resolver.stored_next_hops(); }

Walked StructureWalk::reencode(const Walked& base, const WalkRules& rules, HeldLines& kept) {
  return impl_->resolver.reencode(base, rules, kept);
}

std::optional<Walked> relabel_forwarding(StructureWalk& walk, const Walked& base, bool mended,
                                         const FirstLabelSrgb& first_label,
                                         const std::function<bool(const Walked&)>& forwards,
                                         HeldLines& kept) {
  if (!base.built || !first_label) return std::nullopt;
  HeldLines lines(kept.sink(), kept.debug());
  Walked b = walk.reencode(base, WalkRules{mended, first_label}, lines);
  if (b.error || !forwards(b)) return std::nullopt;
  lines.move_to(kept);
  return b;
}

std::optional<Walked> walk_forwarding(StructureWalk& walk, bool mended,
                                      const FirstLabelSrgb& first_label,
                                      const std::function<bool(const Walked&)>& forwards,
                                      HeldLines& kept) {
  HeldLines lines(kept.sink(), kept.debug());
  Walked a = walk.attempt(WalkRules{mended, nullptr}, lines);
  if (!a.error && forwards(a)) {
    lines.move_to(kept);
    return a;
  }
  std::optional<Walked> b = relabel_forwarding(walk, a, mended, first_label, forwards, lines);
  if (b) lines.move_to(kept);
  return b;
}

}  // namespace qv
