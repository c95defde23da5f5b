#include "calc/walk_graph.h"

#include <algorithm>

#include "path/spf.h"
#include "path/stored_next_hops.h"

namespace qv {

namespace {

const std::vector<std::string> kWalkNoExclusions;

struct Looked {
  SpfCache* entry = nullptr;
  std::shared_ptr<const SpfRun> run;
  u32 stamp = 0;  // the graph's stamp when this is the node's
  // The last comparison answered from this node's run, which the walks mostly ask again, and the
  // one before it (a walk that asks about two anchors in turn).
  u32 last_anchor = 0xffffffffu;
  bool last_answer = false;
  u32 prev_anchor = 0xffffffffu;
  bool prev_answer = false;
};

// What one graph keeps while a resolution runs, taken from a pool: graphs of explicit-path
// segments live next to the path's own, so one shared set would not do.
struct GraphScratch {
  IndexNexthops stored;
  std::vector<u32> ids;
  std::vector<Looked> looked;  // by node index, valid where stamped with `stamp`
  std::vector<u32> touched;    // nodes whose entry holds a run
  std::vector<u32> offered;    // anchors whose cached run was offered, where equal to `stamp`
  u32 stamp = 0;
  FlatTable asked;  // by (run, anchor)
  AnchorWalks anchor_walks;
};

std::vector<std::unique_ptr<GraphScratch>>& scratch_pool() {
  static std::vector<std::unique_ptr<GraphScratch>> pool;
  return pool;
}

std::unique_ptr<GraphScratch> take_scratch(u32 node_count) {
  auto& pool = scratch_pool();
  std::unique_ptr<GraphScratch> s;
  if (pool.empty()) {
    s = std::make_unique<GraphScratch>();
  } else {
    s = std::move(pool.back());
    pool.pop_back();
  }
  if (s->looked.size() < node_count) s->looked.resize(node_count);
  if (s->offered.size() < node_count) s->offered.resize(node_count, 0);
  if (++s->stamp == 0) {
    for (Looked& l : s->looked) l = Looked{};
    std::fill(s->offered.begin(), s->offered.end(), 0);
    s->stamp = 1;
  }
  s->asked.clear();
  s->anchor_walks.start();
  return s;
}

// A path of a shortest-path run: node ids are the view's indexes.
class IndexWalkGraph : public WalkGraph {
 public:
  IndexWalkGraph(const ResolvedPath& path, const WalkContext& context)
      : path_(path),
        context_(context),
        run_(*path.run),
        view_(*path.run->view),
        keys_(route_key_ids(view_)),
        memo_(next_hop_compare_memo(view_)),
        scratch_(take_scratch(view_.node_count())),
        stored_(scratch_->stored),
        ids_(scratch_->ids),
        looked_(scratch_->looked),
        asked_(scratch_->asked),
        anchor_walks_(scratch_->anchor_walks) {
    const i32 e = view_.find(context.endpoint.endpoint);
    PendingPathHops& pending = pending_path_hops();
    if (e >= 0 && pending.serial != 0 && pending.serial == run_.serial &&
        pending.target == static_cast<u32>(e)) {
      std::swap(stored_, pending.hops);
      pending.serial = 0;
    } else if (e >= 0) {
      run_next_hops(run_, static_cast<u32>(e), stored_);
    } else {
      stored_.start(view_.node_count());
      stored_.finish();
    }
  }

  ~IndexWalkGraph() override {
    // A pooled scratch keeps no run (nor its view) alive.
    for (u32 n : scratch_->touched) looked_[n] = Looked{};
    scratch_->touched.clear();
    scratch_pool().push_back(std::move(scratch_));
  }

  u32 node_count() const override { return view_.node_count(); }
  u32 find(std::string_view id) const override {
    const i32 i = view_.find(id);
    return i < 0 ? kAbsent : static_cast<u32>(i);
  }
  std::string_view name(u32 node) const override { return view_.names[node]; }
  void preds(u32 node, std::vector<WalkPred>& out) const override {
    out.clear();
    for (const PredEntry& e : run_.preds_of(node)) {
      out.push_back({e.node, keys_[e.link], view_.links[e.link]});
    }
  }
  bool has_next_hops(u32 node) const override { return stored_.has(node); }
  bool leads_to(u32 node, u32 next) const override {
    for (const HopEntry& h : stored_.of(node)) {
      if (h.next == next) return true;
    }
    return false;
  }

  bool compare(u32 node, u32 anchor) override {
    const SpfRun* run = lookup(node);
    offer_anchor_run(anchor);
    if (!run && looked_[node].entry && looked_[node].entry->deferred) {
      // The run is made only when the anchor's distances cannot tell the answer.
      Looked& looked = looked_[node];
      if (looked.last_anchor == anchor) return looked.last_answer;
      if (anchor_walks_.agrees_unmade(stored_, view_, node, anchor, memo_)) {
        looked.last_anchor = anchor;
        looked.last_answer = true;
        return true;
      }
      looked.run = entry_run(*looked.entry, context_.topologies, context_.topology_id,
                             std::string(name(node)));
      run = looked.run.get();
    }
    // No path from the node to the anchor: plain forwarding cannot carry the segment.
    if (!run) return false;
    if (run->view.get() != &view_ || run->serial == 0) {
      return text_memo_.answer(looked_[node].run, std::string(name(node)),
                               std::string(name(anchor)), path_.nexthops());
    }
    // The walks ask the same comparison again and again: ask the run's memo once per policy.
    Looked& looked = looked_[node];
    if (looked.last_anchor == anchor) return looked.last_answer;
    if (looked.prev_anchor == anchor) return looked.prev_answer;
    const u32 local = asked_.find(run->serial, anchor);
    bool answer = local != 0;
    if (local == FlatTable::kMissing) {
      answer = anchor_walks_.agrees(stored_, *run, node, anchor, memo_) ||
               memo_answer(*run, node, anchor);
      asked_.put(run->serial, anchor, answer ? 1 : 0);
    }
    looked.prev_anchor = looked.last_anchor;
    looked.prev_answer = looked.last_answer;
    looked.last_anchor = anchor;
    looked.last_answer = answer;
    return answer;
  }

  NextHopTable stored_next_hops() const override { return qv::stored_next_hops(view_, stored_); }

  bool set_uncounted(bool on) override {
    // Other protocols keep no usable cache entry, so a walk made again would search again.
    const std::string& protocol = context_.endpoint.protocol;
    if (protocol != "isis" && protocol != "ospf") return false;
    uncounted_ = on;
    return true;
  }

 private:
  void count_hit(SpfCache& entry, u32 node) {
    if (!uncounted_) count_spf_hit(entry, context_.topology_id, name(node));
  }

  bool memo_answer(const SpfRun& run, u32 node, u32 anchor) {
    if (!interned_) {
      interned_ = true;
      acyclic_ = memo_.intern(stored_, view_.node_count(), ids_);
    }
    const u32 id = acyclic_ ? ids_[node] : NextHopCompareMemo::kNone;
    if (id != NextHopCompareMemo::kNone) {
      if (auto known = memo_.answer(run.serial, anchor, id)) return *known;
    }
    const bool answer = fresh_answer(run, node, anchor);
    if (id != NextHopCompareMemo::kNone) memo_.keep(run.serial, anchor, id, answer);
    return answer;
  }

  // The node's run as shortest_path_run serves it, hits counted the same: once the cache entry
  // that served it is known, a lookup that entry would answer just counts its hit. A deferred
  // entry of a plain run in this view is left unmade (null run; compare makes it).
  const SpfRun* lookup(u32 node) {
    Looked& looked = looked_[node];
    if (looked.stamp == scratch_->stamp && looked.entry && looked.entry->run == looked.run) {
      count_hit(*looked.entry, node);
      return looked.run.get();
    }
    // One headend reused: the first lookup of each node of each path would copy its id.
    HeadendStruct& from = from_;
    from.node_id.assign(name(node));
    // The run depends on the endpoint's protocol, level and multi-topology id only, which the
    // anchor shares with it.
    if (looked.stamp != scratch_->stamp) scratch_->touched.push_back(node);
    looked = Looked{nullptr, nullptr, scratch_->stamp, 0xffffffffu, false};
    // An entry that would serve the run counts its hit here, as shortest_path_run would.
    looked.entry = cached_spf_entry(context_.spf_cache, view_, node, from, context_.endpoint,
                                    context_.topology_id, context_.topologies, !lazy_);
    if (looked.entry) {
      count_hit(*looked.entry, node);
      looked.run = looked.entry->run;
    } else {
      looked.run = shortest_path_run(from, context_.endpoint, context_.topology_id,
                                     context_.topologies, nullptr, kWalkNoExclusions,
                                     kWalkNoExclusions, &context_.spf_cache, nullptr, nullptr);
      if (looked.run) {
        looked.entry = cached_spf_entry(context_.spf_cache, view_, node, from, context_.endpoint,
                                        context_.topology_id, context_.topologies);
        if (looked.entry && looked.entry->run != looked.run) looked.entry = nullptr;
      }
    }
    return looked.run.get();
  }

  // The anchor's plain run, when the cache already holds it made, can stand for a search of its
  // distances; read without counting a hit, once per path.
  void offer_anchor_run(u32 anchor) {
    if (scratch_->offered[anchor] == scratch_->stamp) return;
    scratch_->offered[anchor] = scratch_->stamp;
    if (!lazy_ || memo_.has_anchor_distances(anchor)) return;
    from_.node_id.assign(name(anchor));
    const SpfCache* e =
        cached_spf_entry(context_.spf_cache, view_, anchor, from_, context_.endpoint,
                         context_.topology_id, context_.topologies, false);
    if (e && e->run && !e->deferred) memo_.offer_anchor_run(view_, anchor, *e->run);
  }

  bool fresh_answer(const SpfRun& run, u32 node, u32 anchor) {
    switch (run_closure(run, anchor, memo_.closure)) {
      case HopWalk::kUnreached:
        return false;
      case HopWalk::kLimit:
        return true;
      case HopWalk::kBuilt:
        break;
    }
    if (auto quick =
            closure_next_hops_agree(stored_, run, memo_.closure, node, anchor, memo_.scratch)) {
      return *quick;
    }
    run_next_hops(run, anchor, memo_.fresh);
    return index_next_hops_agree(stored_, memo_.fresh, node, anchor, view_.node_count(),
                                 memo_.scratch);
  }

  const ResolvedPath& path_;
  const WalkContext& context_;
  const SpfRun& run_;
  const CompiledView& view_;
  const std::vector<u32>& keys_;
  NextHopCompareMemo& memo_;
  std::unique_ptr<GraphScratch> scratch_;
  IndexNexthops& stored_;
  std::vector<u32>& ids_;
  std::vector<Looked>& looked_;
  FlatTable& asked_;
  AnchorWalks& anchor_walks_;
  bool interned_ = false;
  bool acyclic_ = false;
  bool uncounted_ = false;
  HeadendStruct from_{std::string(), context_.headend.protocol, context_.headend.level};
  // Deferred entries make the plain run of this view's domain only for endpoints without a
  // multi-topology id.
  const bool lazy_ = !context_.endpoint.mt_id &&
                     choose_spf_domain(context_.endpoint, context_.headend.level) == view_.domain;
  SpfCompareMemo text_memo_;
};

// An explicit path's text maps, interned.
class TextWalkGraph : public WalkGraph {
 public:
  TextWalkGraph(const ResolvedPath& path, const WalkContext& context)
      : path_(path), context_(context) {
    std::map<std::string_view, u32> keys;
    auto intern = [&](std::string_view id) {
      auto [it, added] = index_.emplace(std::string(id), static_cast<u32>(names_.size()));
      if (added) {
        names_.push_back(std::string(id));
        preds_.emplace_back();
      }
      return it->second;
    };
    intern(context.endpoint.endpoint);
    if (path.maps.prev) {
      for (const auto& [node, entries] : *path.maps.prev) {
        const u32 n = intern(node);
        for (const auto& [p, link] : entries) {
          const u32 from = intern(p);
          auto key = keys.emplace(link.route_key, static_cast<u32>(keys.size())).first->second;
          preds_[n].push_back({from, key, &link});
        }
      }
    }
  }

  u32 node_count() const override { return static_cast<u32>(names_.size()); }
  u32 find(std::string_view id) const override {
    auto it = index_.find(id);
    return it == index_.end() ? kAbsent : it->second;
  }
  std::string_view name(u32 node) const override { return names_[node]; }
  void preds(u32 node, std::vector<WalkPred>& out) const override { out = preds_[node]; }
  bool has_next_hops(u32 node) const override { return path_.nexthops().count(names_[node]) != 0; }
  bool leads_to(u32 node, u32 next) const override {
    auto hops = path_.nexthops().find(names_[node]);
    if (hops == path_.nexthops().end()) return false;
    for (const auto& [key, n] : hops->second) {
      if (n == names_[next]) return true;
    }
    return false;
  }
  bool compare(u32 node, u32 anchor) override {
    return memo_.compare(names_[node], context_.topology_id, context_.headend, context_.endpoint,
                         names_[anchor], context_.topologies, context_.spf_cache, path_.nexthops());
  }
  NextHopTable stored_next_hops() const override { return NextHopTable(path_.nexthops()); }

 private:
  const ResolvedPath& path_;
  const WalkContext& context_;
  std::vector<std::string> names_;
  std::map<std::string, u32, std::less<>> index_;
  std::vector<std::vector<WalkPred>> preds_;
  SpfCompareMemo memo_;
};

}  // namespace

std::unique_ptr<WalkGraph> make_walk_graph(const ResolvedPath& path, const WalkContext& context) {
  if (path.run) return std::make_unique<IndexWalkGraph>(path, context);
  return std::make_unique<TextWalkGraph>(path, context);
}

}  // namespace qv
