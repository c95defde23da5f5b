/*
 * Decides which segment lists carry packets from a headend to an endpoint at a given total metric,
 * passing every stage of an explicit path, by simulating how each label is forwarded. The
 * constructor fixes one compiled view from the headend's shortest-path run and turns explicit hops
 * into stages of nodes or links; runs from other nodes share that view and are kept in runs_. A
 * packet's state is an At of node, cost so far and stages passed. carry moves it over one prefix
 * or adjacency label, and moved memoises that with cost zero. forwards and forwards_all apply this
 * to lists or a SID structure, counting gaps that cannot be judged.
 */
#include "calc/forwarding_check.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "calc/segment_lists.h"
#include "path/link_lookups.h"
#include "path/node_attributes.h"
#include "path/spf.h"
#include "path/spf_domain.h"
#include "path/spf_link_rules.h"
#include "path/spf_search.h"

namespace qv {

namespace {

// Empty list handed to shortest_path_run for both exclusion arguments, so the runs made here
// exclude nothing.
const std::vector<std::string> kCheckNoExclusions;

// A LAN pseudonode as the shortest-path runs see it.
bool lan_node(const CompiledView& view, u32 node, bool isis) {
  // The pseudonode flag marks a LAN in either protocol; outside IS-IS the kHasD flag marks one
  // too.
  const std::uint8_t flags = view.node_flags[node];
  return (flags & CompiledView::kPseudonode) || (!isis && (flags & CompiledView::kHasD));
}

// Marks the nodes on the run's equal-cost branches towards `targets` and lists them in
// `on_branches`.
void mark_branches(const SpfRun& run, const std::vector<u32>& targets,
                   std::vector<std::uint8_t>& marked, std::vector<u32>& on_branches) {
  // Each target is marked once even if listed twice; on_branches doubles as the work queue of the
  // walk below.
  for (u32 o : targets) {
    if (!marked[o]) {
      marked[o] = 1;
      on_branches.push_back(o);
    }
  }
  // Walks back over predecessor entries, so every node on some equal-cost path to a target ends up
  // marked exactly once. The caller must clear marked afterwards, using on_branches as the list of
  // entries to reset.
  for (std::size_t i = 0; i < on_branches.size(); ++i) {
    for (const PredEntry& e : run.preds_of(on_branches[i])) {
      if (!marked[e.node]) {
        marked[e.node] = 1;
        on_branches.push_back(e.node);
      }
    }
  }
}

// Hands `router` each router the branches listed in `on_branches` reach first from `head`, beyond
// any LANs, until it answers false. Marks what it meets in `seen` and lists it in `seen_nodes`.
template <class Router>
void for_each_first_router(const SpfRun& run, u32 head, bool isis,
                           const std::vector<u32>& on_branches, std::vector<std::uint8_t>& seen,
                           std::vector<u32>& seen_nodes, Router&& router) {
  // Breadth-first from head: from holds head and each LAN entered, and the branch nodes whose
  // predecessor is one of them are its direct successors.
  std::vector<u32> from{head};
  for (std::size_t i = 0; i < from.size(); ++i) {
    for (u32 v : on_branches) {
      // seen keeps a node from being handed out twice when several entries lead to it; head itself
      // is never a first router.
      if (seen[v] || v == head) continue;
      for (const PredEntry& e : run.preds_of(v)) {
        if (e.node != from[i]) continue;
        seen[v] = 1;
        seen_nodes.push_back(v);
        // A LAN is passed through, so the routers beyond it count as first routers.
        if (lan_node(*run.view, v, isis)) {
          from.push_back(v);
        } else if (!router(v)) {
          // The callback's false ends the whole search, not just this branch.
          return;
        }
        break;
      }
    }
  }
}

}  // namespace

// Scratch buffers outlive each check in this function-local pool, so their sizes carry over to the
// next ForwardingCheck instead of being reallocated.
std::vector<std::unique_ptr<ForwardingCheck::PrefixScratch>>& ForwardingCheck::scratch_pool() {
  static std::vector<std::unique_ptr<PrefixScratch>> pool;
  return pool;
}

// Returns the scratch to the pool; its flag vectors are all zero again because carry_to resets
// every entry it sets.
ForwardingCheck::~ForwardingCheck() { scratch_pool().push_back(std::move(scratch_)); }

ForwardingCheck::ForwardingCheck(const HeadendStruct& headend, i32 topology_id,
                                 const EndpointDict& endpoint, const TopologyDatabase& topologies,
                                 SpfCacheTable& spf_cache, const CandidatePath* candidate_path,
                                 bool headend_reads_first)
    : headend_(headend),
      topology_id_(topology_id),
      endpoint_(endpoint),
      topologies_(topologies),
      spf_cache_(spf_cache),
      cp_(candidate_path),
      headend_reads_first_(headend_reads_first) {
  // Takes a pooled scratch if one is free, otherwise a new one; scratch_ is set before any early
  // return, so the destructor always has one to hand back.
  auto& pool = scratch_pool();
  if (pool.empty()) {
    scratch_ = std::make_unique<PrefixScratch>();
  } else {
    scratch_ = std::move(pool.back());
    pool.pop_back();
  }
  // Any return before the end skips setting usable_ to true.
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return;
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, headend.level);
  if (!domain) return;
  // The headend's run fixes the view; every later run must share it.
  auto cached = spf_cache.find(topology_id);
  // A cached run is reused only when it was made for this domain's protocol and level; otherwise
  // the headend's run is computed afresh with no exclusions.
  if (cached != spf_cache.end()) {
    auto entry = cached->second.find(headend.node_id);
    if (entry != cached->second.end() && entry->second.protocol == domain_protocol(*domain) &&
        entry->second.level == domain_word(*domain)) {
      base_ = entry_run(entry->second, topologies, topology_id, headend.node_id);
    }
  }
  if (!base_) {
    base_ = shortest_path_run(headend, endpoint, topology_id, topologies, nullptr,
                              kCheckNoExclusions, kCheckNoExclusions, nullptr, nullptr, nullptr);
  }
  if (!base_) return;
  // Both ends must be in the run's view; a headend or endpoint outside it leaves the check
  // unusable.
  const i32 head = base_->index_of(headend.node_id);
  const i32 end = base_->index_of(endpoint.endpoint);
  if (head < 0 || end < 0) return;
  head_ = static_cast<u32>(head);
  end_ = static_cast<u32>(end);
  // The headend's own run is stored so run_from never recomputes it.
  runs_.emplace(head_, base_);

  // Stages come only from a non-dynamic path option with explicit hops; otherwise stages_ stays
  // empty and arriving needs no stage passed.
  if (cp_ && cp_->path_option && *cp_->path_option != "dynamic" && cp_->explicit_path_indexes) {
    resolve_hops(topology->second);
  }
  usable_ = true;
}

// Turns each explicit hop into stages in path order. A loose hop becomes a node stage of the
// routers advertising its address; a strict hop becomes a link stage of the links from the current
// routers whose neighbour has that address. A stage with links is passed by crossing one of them,
// a stage without by standing at one of its nodes.
void ForwardingCheck::resolve_hops(const Topology& t) {
  const bool isis = headend_.protocol == "isis";
  const PrefixTable& prefixes = isis ? t.isis_prefixes : t.ospf_prefixes;
  const CompiledView& view = *base_->view;
  std::vector<u32> at{head_};  // the routers the path may stand at before the next hop
  for (const ExplicitPathIndex& hop : *cp_->explicit_path_indexes) {
    // Hops lacking a type or address, or of another type, add no stage.
    if (!hop.index_type || !hop.ip_address) continue;
    const std::string& address = *hop.ip_address;
    if (*hop.index_type == "loose") {
      Stage stage;
      // Looked up as the explicit path looks its hops up.
      if (auto p = prefixes.find(address); p != prefixes.end()) {
        for (const IgpPrefix& advert : p->second) {
          const i32 i = base_->index_of(advert.igp_router_id);
          // Advertisers outside this view are dropped.
          if (i >= 0) stage.nodes.push_back(static_cast<u32>(i));
        }
      }
      // A hop this domain cannot see is not checked.
      if (stage.nodes.empty()) continue;
      // The next strict hop is looked for from these advertisers.
      at = stage.nodes;
      stages_.push_back(std::move(stage));
    } else if (*hop.index_type == "strict") {
      // The link to the neighbour of that address, as the explicit path takes it: straight, or in
      // OSPF into a LAN and out to the neighbour.
      const bool ipv6 = address.find(':') != std::string::npos;
      // straight collects direct links, into_lan and out_of_lan the two halves of an OSPF LAN
      // crossing; the neighbour field compared is chosen by the address holding a colon.
      Stage straight, into_lan, out_of_lan;
      for (u32 from : at) {
        for (u32 k = view.first_link[from]; k < view.first_link[from + 1]; ++k) {
          const IgpLink& link = *view.links[k];
          // Links whose far end is outside the view are skipped.
          if (view.target[k] < 0) continue;
          const u32 to = static_cast<u32>(view.target[k]);
          const auto& neighbor = ipv6 ? link.ipv6_neighbor_address : link.ipv4_neighbor_address;
          if (neighbor == address) {
            straight.links.emplace_back(from, &link);
            straight.nodes.push_back(to);
            continue;
          }
          // Only OSPF links with a DR address into a LAN pseudonode are tried as LAN crossings;
          // the LAN's exit must name the address as its IPv4 neighbour.
          if (isis || !link.remote_ospf_dr_address || !lan_node(view, to, false)) continue;
          for (u32 m = view.first_link[to]; m < view.first_link[to + 1]; ++m) {
            if (view.target[m] < 0 || view.links[m]->ipv4_neighbor_address != address) continue;
            into_lan.links.emplace_back(from, &link);
            out_of_lan.links.emplace_back(to, view.links[m]);
            out_of_lan.nodes.push_back(static_cast<u32>(view.target[m]));
          }
        }
      }
      // A direct link wins over a LAN crossing. Link stages keep no nodes because reach_stage
      // advances only over stages without links, so the far ends are moved into at instead.
      if (!straight.links.empty()) {
        at = std::move(straight.nodes);
        straight.nodes.clear();
        stages_.push_back(std::move(straight));
      } else if (!into_lan.links.empty()) {
        // The LAN crossing is two link stages, into the LAN and out to the neighbour, and the path
        // then stands at the neighbours reached.
        at = std::move(out_of_lan.nodes);
        out_of_lan.nodes.clear();
        stages_.push_back(std::move(into_lan));
        stages_.push_back(std::move(out_of_lan));
      } else {
        // A strict hop with no matching link makes every list fail, and later hops are not read.
        unreadable_hop_ = true;
        return;
      }
    }
  }
}

// Returns the shortest-path run from node over the base view, memoised in runs_. A cached run
// counts only if it shares the base view, since node indexes and predecessor entries are
// comparable only within one view; a fresh run with the headend's protocol and level that comes
// back over another view is replaced by a plain-cost search over ours. A null run is memoised too,
// and callers treat it as a failure.
const SpfRun* ForwardingCheck::run_from(u32 node) {
  auto known = runs_.find(node);
  if (known != runs_.end()) return known->second.get();
  const std::string name(base_->name(node));
  std::shared_ptr<const SpfRun> run;
  auto cached = spf_cache_.find(topology_id_);
  if (cached != spf_cache_.end()) {
    auto entry = cached->second.find(name);
    if (entry != cached->second.end()) {
      run = entry_run(entry->second, topologies_, topology_id_, name);
      if (run && run->view != base_->view) run = nullptr;
    }
  }
  if (!run) {
    const HeadendStruct from{name, headend_.protocol, headend_.level};
    run = shortest_path_run(from, endpoint_, topology_id_, topologies_, nullptr, kCheckNoExclusions,
                            kCheckNoExclusions, nullptr, nullptr, nullptr);
  }
  if (run && run->view != base_->view) {
    // Made over another compilation of the domain (no shared views): the same search over ours.
    auto own = std::make_shared<SpfRun>();
    own->view = base_->view;
    own->headend = name;
    own->head = static_cast<i32>(node);
    own->plain = !endpoint_.mt_id;
    search_with_costs(plain_link_costs(*own->view, endpoint_.mt_id), node, false, *own);
    run = std::move(own);
  }
  const SpfRun* out = run.get();
  runs_.emplace(node, std::move(run));
  return out;
}

// Gives the metric a step over link from from adds, in the candidate path's metric type: hop-count
// counts 1 per link, te uses the TE default metric and any other value the IGP metric. nullopt
// means the link lacks that metric, which callers report as a kNoMetric gap.
std::optional<i64> ForwardingCheck::cost_of(u32 from, const IgpLink& link) const {
  // A LAN's links away from its pseudonode cost nothing, as in the shortest-path runs.
  if (lan_node(*base_->view, from, headend_.protocol == "isis")) return 0;
  // Without a candidate path or metric the IGP metric is used.
  const std::string metric = cp_ && cp_->metric ? *cp_->metric : "igp";
  if (metric == "hop-count") return 1;
  if (!link.bgp_ls_attributes) return std::nullopt;
  const auto& a = *link.bgp_ls_attributes;
  if (metric == "te") {
    // A multi-topology link takes its TE metric from a companion link: not judged here.
    if (endpoint_.mt_id || !a.te_default_metric) return std::nullopt;
    return *a.te_default_metric;
  }
  if (!a.igp_metric) return std::nullopt;
  return *a.igp_metric;
}

// Advances passed over consecutive node stages that contain node; a link stage, or a node stage
// without it, stops the advance. With stages [{A}, {A, B}, a link stage], standing at A from 0
// gives 2.
u32 ForwardingCheck::reach_stage(u32 passed, u32 node) const {
  while (passed < stages_.size() && stages_[passed].links.empty() &&
         std::find(stages_[passed].nodes.begin(), stages_[passed].nodes.end(), node) !=
             stages_[passed].nodes.end()) {
    ++passed;
  }
  return passed;
}

// Crossing link from from to to passes the current stage only if it is a link stage listing that
// exact link, compared by address, then any node stages met at to.
u32 ForwardingCheck::step_stage(u32 passed, u32 from, const IgpLink& link, u32 to) const {
  if (passed < stages_.size()) {
    const auto& links = stages_[passed].links;
    if (std::find(links.begin(), links.end(), std::pair{from, &link}) != links.end()) ++passed;
  }
  return reach_stage(passed, to);
}

// True if reader's SRGB turns index into label: base 16000, range 8000 and index 5 decode label
// 16005, while index 8000 is out of range. A reader without a known base or range decodes nothing.
bool ForwardingCheck::decodes(u32 reader, i64 index, i32 label) const {
  const auto [base, range] =
      get_node_srgb(std::string(base_->name(reader)), headend_.protocol, topology_id_, topologies_);
  // Widened to i64 so base plus index cannot overflow.
  return base && range && index >= 0 && index < *range && i64{*base} + index == i64{label};
}

// Moves a packet over a prefix label: the owners are the view's routers advertising the prefix
// with a prefix SID, and carry_to sends the packet to the nearest of them, provided the reading
// router decodes the index to the label.
ForwardingCheck::Step ForwardingCheck::carry_prefix(const At& at, const PrefixSidSubObject& sid,
                                                    bool first, Moved& out) {
  const Topology& t = topologies_.at(topology_id_);
  const PrefixTable& prefixes = headend_.protocol == "isis" ? t.isis_prefixes : t.ospf_prefixes;
  auto p = prefixes.find(sid.prefix);
  if (p == prefixes.end()) return Step::kFails;
  std::optional<i64> index;
  std::vector<u32> owners;
  for (const IgpPrefix& advert : p->second) {
    if (!advert.bgp_ls_attributes || !advert.bgp_ls_attributes->prefix_sid) continue;
    // The index is taken from the first advert carrying a prefix SID; later adverts only add
    // owners.
    if (!index) index = advert.bgp_ls_attributes->prefix_sid->prefix_sid;
    const i32 i = base_->index_of(advert.igp_router_id);
    if (i >= 0) owners.push_back(static_cast<u32>(i));
  }
  // An unknown prefix, or one without any prefix SID, cannot be the label.
  if (!index) return Step::kFails;
  // Owners all outside the view cannot be judged: a gap, not a failure.
  if (owners.empty()) {
    out.gap = Gap::kOwnerOutside;
    return Step::kGap;
  }
  return carry_to(
      at, owners, first, [&](u32 reader) { return decodes(reader, *index, sid.sid_value); }, out);
}

// Moves the packet from at.node along every equal-cost shortest path to the nearest owners, as the
// IGP forwards a prefix label. Each nearest owner receives every distinct pair of cost and stages
// passed its branches produce, so a packet may split into several Ats. Fails on no run,
// unreachable owners, a reader that cannot decode the label or a zero-cost loop; a link without
// the needed metric is a kNoMetric gap.
ForwardingCheck::Step ForwardingCheck::carry_to(const At& at, const std::vector<u32>& owners,
                                                bool first,
                                                const std::function<bool(u32)>& decodes_at,
                                                Moved& out) {
  const SpfRun* run = run_from(at.node);
  if (!run) return Step::kFails;

  // All owners at the same least distance become targets.
  i32 nearest = kUnreachable;
  for (u32 o : owners) nearest = std::min(nearest, run->dist[o]);
  if (nearest == kUnreachable) return Step::kFails;
  std::vector<u32> targets;
  for (u32 o : owners) {
    if (run->dist[o] == nearest) targets.push_back(o);
  }

  // The nodes on the equal-cost branches towards the targets.
  const u32 n = base_->view->node_count();
  // The scratch grows to the view's size once and is reused; entries beyond n from a larger
  // earlier view are left untouched.
  if (scratch_->marked.size() < n) {
    scratch_->marked.resize(n, 0);
    scratch_->visiting.resize(n, 0);
    scratch_->seen.resize(n, 0);
    scratch_->known.resize(n, 0);
    scratch_->states.resize(n);
  }
  std::vector<u32> on_branches;
  std::vector<u32> seen_nodes;
  std::vector<u32> known_nodes;
  // Clears the scratch on every way out.
  struct Clear {
    ForwardingCheck& c;
    std::vector<u32>& on_branches;
    std::vector<u32>& seen_nodes;
    std::vector<u32>& known_nodes;
    // Resets only the entries this call set, so the flags stay all zero for the next call without
    // clearing whole vectors; visiting is reset inside reach itself.
    ~Clear() {
      for (u32 v : on_branches) c.scratch_->marked[v] = 0;
      for (u32 v : seen_nodes) c.scratch_->seen[v] = 0;
      for (u32 v : known_nodes) {
        c.scratch_->known[v] = 0;
        c.scratch_->states[v].clear();
      }
    }
  } clear{*this, on_branches, seen_nodes, known_nodes};
  std::vector<std::uint8_t>& marked = scratch_->marked;
  mark_branches(*run, targets, marked, on_branches);

  // The router that decodes the label: the node itself, or for the headend's first label any of
  // its first hops (beyond a LAN, the routers past it).
  const bool isis = headend_.protocol == "isis";
  // When the headend does not read its own first label, any first router on the branches that
  // decodes it is enough; the search stops at the first one that does.
  if (first && !headend_reads_first_ && at.node == head_) {
    bool any = false;
    for_each_first_router(*run, at.node, isis, on_branches, scratch_->seen, seen_nodes, [&](u32 v) {
      any = decodes_at(v);
      return !any;
    });
    if (!any) return Step::kFails;
  } else if (!decodes_at(at.node)) {
    return Step::kFails;
  }

  // Costs and hops passed over every branch, from the reading node on. A LAN is entered from the
  // routers before it, and before the LANs linked to it, which pass packets on at no cost: the
  // routers beyond them are the branches, and a loop between LANs adds none.
  using Reached = std::vector<std::pair<i64, u32>>;
  const CompiledView& view = *run->view;
  bool loops = false;
  std::optional<Gap> gap;
  // reach(v) lists the distinct pairs of cost and stages passed with which packets from at.node
  // arrive at v over the marked branches, computed depth-first over predecessors and memoised in
  // the scratch states. visiting marks the nodes on the current recursion path, so a cycle sets
  // loops instead of recursing forever.
  std::function<const Reached&(u32)> reach = [&](u32 v) -> const Reached& {
    if (scratch_->known[v]) return scratch_->states[v];
    Reached mine;
    // The reading node is the start: cost 0 and the stages already passed.
    if (v == at.node) {
      mine.emplace_back(0, at.passed);
    } else if (scratch_->visiting[v]) {
      loops = true;  // a cycle of zero-cost links through a router
    } else {
      scratch_->visiting[v] = 1;
      // For a LAN, arrivals are gathered from the routers feeding it and from the marked LANs
      // chained into it, so packets entering any of these LANs count.
      const bool into_lan = lan_node(view, v, isis);
      // The branches arriving at w: over links from routers, or from the LANs linked to it only
      // when w is no LAN.
      auto arrive = [&](u32 w) {
        for (const PredEntry& e : run->preds_of(w)) {
          if (!marked[e.node] || loops || gap) continue;
          // A LAN predecessor of a LAN is skipped unless it is the reading node, since entered
          // already collects it.
          if (into_lan && e.node != at.node && lan_node(view, e.node, isis)) continue;
          const IgpLink& link = run->link(e.link);
          const std::optional<i64> c = cost_of(e.node, link);
          // The first link without a metric stops all further arrivals; the gap is reported after
          // the walk.
          if (!c) {
            gap = Gap::kNoMetric;
            break;
          }
          for (const auto& [cost, passed] : reach(e.node)) {
            // Each arrival adds the link's cost and may pass a link stage on that link and node
            // stages at w.
            mine.emplace_back(cost + *c, step_stage(passed, e.node, link, w));
          }
        }
      };
      if (!into_lan) {
        arrive(v);
      } else {
        // Closes over the marked LANs, other than the reading node, that lead into v directly or
        // through one another; the find keeps each once even around a loop of LANs.
        std::vector<u32> entered{v};
        for (std::size_t i = 0; i < entered.size(); ++i) {
          for (const PredEntry& e : run->preds_of(entered[i])) {
            if (marked[e.node] && e.node != at.node && lan_node(view, e.node, isis) &&
                std::find(entered.begin(), entered.end(), e.node) == entered.end()) {
              entered.push_back(e.node);
            }
          }
        }
        for (u32 w : entered) arrive(w);
      }
      scratch_->visiting[v] = 0;
      // Sorted and deduplicated so equal arrivals over parallel branches count once: two
      // equal-cost paths both arriving with (20, 1) leave one entry.
      std::sort(mine.begin(), mine.end());
      mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    }
    // A node already known keeps its entry; only first visits are listed for clearing.
    if (!scratch_->known[v]) {
      scratch_->known[v] = 1;
      known_nodes.push_back(v);
    }
    // states was sized before the walk and is not resized during it, so the returned reference
    // stays valid.
    return scratch_->states[v] = std::move(mine);
  };
  // Each target gets its own arrivals; a loop or gap found on any target's walk ends the whole
  // step.
  for (u32 o : targets) {
    const Reached& got = reach(o);
    if (loops) return Step::kFails;
    if (gap) {
      out.gap = *gap;
      return Step::kGap;
    }
    // Costs here run from the reading node, so the packet's cost so far is added.
    for (const auto& [cost, passed] : got) out.out.insert(At{o, at.cost + cost, passed});
  }
  return Step::kOk;
}

// Moves a packet over an adjacency label. The label is first matched against at.node's own links,
// as a local value or an index in its SRGB, then against other routers' global adjacency SIDs. No
// match fails, unless at.node has a link into a LAN without LAN adjacency SIDs, where the label
// cannot be judged.
ForwardingCheck::Step ForwardingCheck::carry_adj(const At& at, const AdjSidSubObject& sid,
                                                 bool first, i32 toward, Moved& out) {
  const bool isis = headend_.protocol == "isis";
  // A global adjacency label is an index in the node's SRGB.
  std::optional<std::optional<i32>> srgb_base;
  // The SRGB base is looked up once and only if some link needs it; the outer optional records
  // that the lookup was made, the inner whether a base exists.
  auto base = [&]() -> std::optional<i32> {
    if (!srgb_base) {
      srgb_base = get_node_srgb(std::string(base_->name(at.node)), headend_.protocol, topology_id_,
                                topologies_)
                      .first;
    }
    return *srgb_base;
  };
  // The node's links towards the step's next node first: a router may have many links, and the
  // label is nearly always one of those.
  const CompiledView& view = *base_->view;
  const u32 first_link = view.first_link[at.node], end_link = view.first_link[at.node + 1];
  // toward is the next node of a SID structure, or -1 from plain lists.
  if (toward >= 0) {
    for (u32 k = first_link; k < end_link; ++k) {
      if (view.target[k] != toward) continue;
      const Step step = carry_over(at, sid, k, isis, base, out);
      if (step != Step::kNoMatch) return step;
    }
  }
  bool lan_without_sids = false;
  // All links are tried next, including those tried above, and any result other than kNoMatch is
  // final.
  for (u32 k = first_link; k < end_link; ++k) {
    const Step step = carry_over(at, sid, k, isis, base, out);
    if (step != Step::kNoMatch) return step;
    const IgpLink& link = *view.links[k];
    // Remembers whether some link into a LAN carries no LAN adjacency SIDs.
    lan_without_sids =
        lan_without_sids ||
        ((!link.bgp_ls_attributes || !link.bgp_ls_attributes->lan_adj_sids) &&
         view.target[k] >= 0 && lan_node(view, static_cast<u32>(view.target[k]), isis));
  }
  // Not a link of its own: another router's global adjacency SID.
  const Step global = carry_global(at, sid, first, out);
  if (global != Step::kNoMatch) return global;
  if (lan_without_sids) {
    out.gap = Gap::kLanWithoutLanSids;
    return Step::kGap;
  }
  return Step::kFails;
}

// Moves the packet over link from from to its far end, or for a LAN adjacency on to the named
// neighbour, whose index becomes the destination. The cost is that of the link; the LAN exit adds
// none but can pass a link stage when it matches one.
ForwardingCheck::Step ForwardingCheck::over_link(const At& at, u32 from, const IgpLink& link,
                                                 i32 far, const std::string* neighbor, Moved& out) {
  i32 to = far;
  if (neighbor) to = base_->index_of(*neighbor);
  // A far end or neighbour outside the view is a gap, not a failure.
  if (far < 0 || to < 0) {
    out.gap = Gap::kOwnerOutside;
    return Step::kGap;
  }
  const std::optional<i64> c = cost_of(from, link);
  if (!c) {
    out.gap = Gap::kNoMetric;
    return Step::kGap;
  }
  const u32 f = static_cast<u32>(far);
  const u32 t = static_cast<u32>(to);
  u32 passed = step_stage(at.passed, from, link, f);
  if (neighbor) {
    // Out of the LAN to the neighbour, at no cost.
    const CompiledView& view = *base_->view;
    const IgpLink* exit = nullptr;
    for (u32 k = view.first_link[f]; k < view.first_link[f + 1] && !exit; ++k) {
      if (view.target[k] == to) exit = view.links[k];
    }
    // Without an exit link found, only node stages at the neighbour are checked.
    passed = exit ? step_stage(passed, f, *exit, t) : reach_stage(passed, t);
  }
  out.out.insert(At{t, at.cost + *c, passed});
  return Step::kOk;
}

// Tests whether link k of at.node is what the adjacency label names, and if so moves the packet
// over it. kNoMatch means this link is not it, letting the caller try others.
ForwardingCheck::Step ForwardingCheck::carry_over(const At& at, const AdjSidSubObject& sid, u32 k,
                                                  bool isis,
                                                  const std::function<std::optional<i32>()>& base,
                                                  Moved& out) {
  const IgpLink& link = *base_->view->links[k];
  if (!link.bgp_ls_attributes) return Step::kNoMatch;
  const i32 far = base_->view->target[k];
  // A link into a LAN matches only by a LAN adjacency SID of the label's value whose sub-object
  // equals the label's in full.
  if (far >= 0 && lan_node(*base_->view, static_cast<u32>(far), isis)) {
    // A LAN adjacency: into the LAN and on to the neighbour it names.
    const auto& lan_sids = link.bgp_ls_attributes->lan_adj_sids;
    if (!lan_sids) return Step::kNoMatch;
    for (const LanAdjSid& l : *lan_sids) {
      if (l.lan_adj_sid != sid.sid_value) continue;
      auto got = isis ? get_isis_lan_adj_sid(link, sid.af, l.neighbor_router_id, false)
                      : get_ospf_lan_adj_sid(link, l.neighbor_router_id, false);
      if (!got || !(*got == sid)) continue;
      return over_link(at, at.node, link, far, &l.neighbor_router_id, out);
    }
    return Step::kNoMatch;
  }
  // Only a link that carries the label's value, as a local or a global SID, can match.
  if (!link.bgp_ls_attributes->adj_sids) return Step::kNoMatch;
  // A quick prefilter: a value equal to the label may be local, and a value below it may be an
  // SRGB index, as base 16000 and index 24 give label 16024.
  bool local_value = false, global_value = false;
  for (const AdjSid& a : *link.bgp_ls_attributes->adj_sids) {
    local_value = local_value || a.adj_sid == sid.sid_value;
    global_value = global_value || a.adj_sid < sid.sid_value;
  }
  std::optional<i32> b;
  // Only then is the base fetched, and an index counts only if base plus index equals the label
  // exactly.
  if (!local_value && global_value) {
    b = base();
    global_value = false;
    for (const AdjSid& a : *link.bgp_ls_attributes->adj_sids) {
      global_value = global_value || (b && i64{a.adj_sid} + *b == i64{sid.sid_value});
    }
  }
  if (!local_value && !global_value) return Step::kNoMatch;
  // The link's local adjacency SID must equal the label's sub-object; failing that, its global one
  // must share the local and remote addresses and decode to the label in at.node's SRGB.
  auto local = isis ? get_isis_adj_sid(link, sid.af, false) : get_ospf_adj_sid(link, false);
  bool match = local && *local == sid;
  if (!match && !b) b = base();
  if (!match && b) {
    auto global = isis ? get_isis_adj_sid(link, sid.af, true) : get_ospf_adj_sid(link, true);
    match = global && global->local_ip == sid.local_ip && global->remote_ip == sid.remote_ip &&
            i64{global->sid_value} + *b == i64{sid.sid_value};
  }
  if (!match) return Step::kNoMatch;
  return over_link(at, at.node, link, far, nullptr, out);
}

// Lists every adjacency SID in the topology, for any owner, that is a global index and names the
// label's local and remote addresses. Each entry holds the owner's view index or -1, the link, its
// far end, the index and, for a LAN adjacency, the neighbour.
std::vector<ForwardingCheck::GlobalAdj> ForwardingCheck::global_adjs(
    const AdjSidSubObject& sid) const {
  const Topology& t = topologies_.at(topology_id_);
  const bool isis = headend_.protocol == "isis";
  const CompiledView& view = *base_->view;
  std::vector<GlobalAdj> found;
  auto same_link = [&](const std::optional<AdjSidSubObject>& g) {
    return g && g->local_ip == sid.local_ip && g->remote_ip == sid.remote_ip;
  };
  for (const auto& [owner, links] : isis ? t.isis_links : t.ospf_links) {
    // The view holds a node's links in the table's order.
    const i32 o = base_->index_of(owner);
    for (std::size_t j = 0; j < links.size(); ++j) {
      const IgpLink& link = links[j];
      if (!link.bgp_ls_attributes) continue;
      // The far end is found by position, relying on the view keeping each node's links in table
      // order; an owner outside the view leaves it -1.
      const i32 far = o < 0 ? -1 : view.target[view.first_link[static_cast<u32>(o)] + j];
      const bool lan = far >= 0 && lan_node(view, static_cast<u32>(far), isis);
      static const std::vector<LanAdjSid> kNoLanSids;
      const auto& lan_sids = link.bgp_ls_attributes->lan_adj_sids;
      for (const LanAdjSid& l : lan_sids ? *lan_sids : kNoLanSids) {
        // LAN adjacency SIDs with the value or local flag set are skipped, as are those on a link
        // whose known far end is no LAN.
        if (l.adj_flags.value || l.adj_flags.local || (far >= 0 && !lan)) continue;
        auto g = isis ? get_isis_lan_adj_sid(link, sid.af, l.neighbor_router_id, true)
                      : get_ospf_lan_adj_sid(link, l.neighbor_router_id, true);
        if (same_link(g) && g->sid_value == l.lan_adj_sid) {
          found.push_back({o, &link, far, g->sid_value, l.neighbor_router_id});
        }
      }
      // A link into a LAN is considered only through its LAN adjacency SIDs.
      if (lan) continue;
      auto g = isis ? get_isis_adj_sid(link, sid.af, true) : get_ospf_adj_sid(link, true);
      if (same_link(g)) found.push_back({o, &link, far, g->sid_value, std::nullopt});
    }
  }
  return found;
}

// Moves a packet over a label that is some router's global adjacency SID. Each candidate is
// reached over the IGP from at.node to its owner, directly when at.node owns it, and then crossed.
// If more than one candidate does not fail, the label is ambiguous and the step fails; a single
// one gives its result, a gap included.
ForwardingCheck::Step ForwardingCheck::carry_global(const At& at, const AdjSidSubObject& sid,
                                                    bool first, Moved& out) {
  // The headend's first label, when a first hop rather than the headend reads it; carry_to then
  // checks decoding on the first routers.
  const bool head_first = first && !headend_reads_first_ && at.node == head_;
  std::optional<Moved> taken;
  for (const GlobalAdj& g : global_adjs(sid)) {
    // Read in the SRGB of the router it reaches (for the headend's first label, of a first hop).
    if (!head_first && !decodes(at.node, g.index, sid.sid_value)) continue;
    const std::string* neighbor = g.neighbor ? &*g.neighbor : nullptr;
    Moved got;
    Step step = Step::kOk;
    const i32 owner = g.owner;
    if (owner < 0) {
      got.gap = Gap::kOwnerOutside;
      step = Step::kGap;
    } else if (static_cast<u32>(owner) == at.node) {
      // When the headend owns the link itself, its own SRGB must decode the index even for the
      // first label.
      step = head_first && !decodes(at.node, g.index, sid.sid_value)
                 ? Step::kFails
                 : over_link(at, at.node, *g.link, g.far, neighbor, got);
    } else {
      // Over the IGP to the link's router, then over the link.
      Moved there;
      // The IGP leg starts at cost 0, so at.cost is added only once, at the end.
      step = carry_to(
          At{at.node, 0, at.passed}, {static_cast<u32>(owner)}, first,
          [&](u32 reader) { return decodes(reader, g.index, sid.sid_value); }, there);
      if (step == Step::kGap) got.gap = there.gap;
      // Every arrival of the IGP leg must cross the link; the first non-Ok step stops the rest.
      for (const At& a : there.out) {
        if (step != Step::kOk) break;
        step = over_link(a, a.node, *g.link, g.far, neighbor, got);
      }
    }
    if (step == Step::kFails) continue;
    // Two links that a label may be: neither can be followed.
    if (taken) return Step::kFails;
    got.step = step;
    taken = std::move(got);
  }
  // No candidate survived: kNoMatch lets carry_adj report a LAN gap or fail.
  if (!taken) return Step::kNoMatch;
  out.gap = taken->gap;
  for (const At& a : taken->out) out.out.insert(At{a.node, at.cost + a.cost, a.passed});
  return taken->step;
}

ForwardingCheck::Step ForwardingCheck::carry(const At& at, const SidSubObject& sid, bool first,
                                             i32 toward, Moved& out) {
  if (const PrefixSidSubObject* p = sid.as_prefix()) return carry_prefix(at, *p, first, out);
  if (const AdjSidSubObject* a = sid.as_adj()) return carry_adj(at, *a, first, toward, out);
  return Step::kFails;
}

// Memoised carry: results are stored with cost 0 under the node, stages passed, first flag and
// label value, and the SID is compared by address first, then by value. memo_ holds pointers to
// the SIDs checked, so it must be cleared whenever they change.
const ForwardingCheck::Moved& ForwardingCheck::moved(u32 node, u32 passed, const SidSubObject& sid,
                                                     bool first, i32 toward) {
  // The same label from the same place goes the same way; only the cost so far differs.
  const PrefixSidSubObject* p = sid.as_prefix();
  const AdjSidSubObject* a = sid.as_adj();
  std::vector<Memo>& slot = memo_[MemoKey{node, passed, first,
                                          p   ? p->sid_value
                                          : a ? a->sid_value
                                              : 0}];
  for (const Memo& m : slot) {
    if (m.sid == &sid || *m.sid == sid) return m.result;
  }
  Moved out;
  out.step = carry(At{node, 0, passed}, sid, first, toward, out);
  // Only an Ok step keeps its arrivals, so callers never see partial results.
  if (out.step != Step::kOk) out.out.clear();
  slot.push_back(Memo{&sid, std::move(out)});
  return slot.back().result;
}

// Every packet must stand at the endpoint with exactly the expected metric and all stages passed.
bool ForwardingCheck::arrived(const std::set<At>& packets, i32 metric) const {
  for (const At& at : packets) {
    if (at.node != end_ || at.cost != metric || at.passed != stages_.size()) return false;
  }
  return true;
}

// Simulates a list label by label over every packet position. A failing or unmatched label rejects
// the list; the first gap accepts it unjudged and counts its kind in gaps_met_. For example, one
// prefix label of the endpoint reached at IGP cost 30, with no stages, forwards for metric 30 but
// not 20.
bool ForwardingCheck::forwards(const SidList& list, i32 metric) {
  // An unusable check rejects nothing; an unreadable strict hop rejects everything.
  if (!usable_) return true;
  if (unreadable_hop_) return false;
  // Node stages met at the headend itself are passed before any label.
  std::set<At> packets{At{head_, 0, reach_stage(0, head_)}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::set<At> next;
    for (const At& at : packets) {
      // Only the first label gets first set, and a plain list names no toward node.
      const Moved& m = moved(at.node, at.passed, list[i], i == 0, -1);
      if (m.step == Step::kFails || m.step == Step::kNoMatch) return false;
      if (m.step == Step::kGap) {
        ++gaps_met_[static_cast<std::size_t>(m.gap)];
        return true;
      }
      for (const At& o : m.out) next.insert(At{o.node, o.cost + at.cost, o.passed});
    }
    packets = std::move(next);
  }
  return !packets.empty() && arrived(packets, metric);
}

std::vector<SidList> ForwardingCheck::forwarding_lists(std::vector<SidList> lists, i32 metric) {
  if (!usable_) return lists;
  memo_.clear();  // it points into the lists checked before
  std::vector<SidList> out;
  for (SidList& list : lists) {
    if (forwards(list, metric)) out.push_back(std::move(list));
  }
  // Cleared again so no memo outlives the lists it points into.
  memo_.clear();
  return out;
}

// Returns the SRGB, as base and range, shared by every first router on the headend's shortest
// paths to node, beyond LANs. nullopt when the check is unusable, node is unreachable or outside
// the view, no first router is found, or any first router lacks an SRGB or has a different one.
std::optional<std::pair<i32, i32>> ForwardingCheck::first_hop_srgb(const std::string& node) {
  if (!usable_) return std::nullopt;
  const i32 target = base_->index_of(node);
  if (target < 0 || base_->dist[static_cast<u32>(target)] == kUnreachable) return std::nullopt;
  const u32 n = base_->view->node_count();
  // Local buffers, not the scratch, so carry_to's state is left alone.
  std::vector<std::uint8_t> marked(n, 0), seen(n, 0);
  std::vector<u32> on_branches, seen_nodes;
  mark_branches(*base_, {static_cast<u32>(target)}, marked, on_branches);
  std::optional<std::pair<i32, i32>> shared;
  bool agree = true;
  for_each_first_router(
      *base_, head_, headend_.protocol == "isis", on_branches, seen, seen_nodes, [&](u32 v) {
        const auto [base, range] = get_node_srgb(std::string(base_->name(v)), headend_.protocol,
                                                 topology_id_, topologies_);
        // Stops at the first router without an SRGB or with one unlike those seen before.
        agree = base && range && (!shared || *shared == std::pair{*base, *range});
        if (agree) shared = std::pair{*base, *range};
        return agree;
      });
  if (!agree) return std::nullopt;
  return shared;
}

// Checks every list a SID structure describes at once, moving packet sets along its steps in an
// order where each step goes forward, so shared beginnings of lists are simulated once. A
// structure with a cycle falls back to generating the lists and checking each with forwards.
// Unlike forwards, a gap only drops that packet's branch and the rest is still checked.
bool ForwardingCheck::forwards_all(const std::optional<SidStructure>& sid_structure, i32 metric) {
  if (!usable_ || !sid_structure) return true;
  if (unreadable_hop_) return false;
  memo_.clear();  // it points into the structure checked before
  const SidStructure& sids = *sid_structure;
  const std::string& head = headend_.node_id;
  const std::string& end = endpoint_.endpoint;
  // A headend that is the endpoint, or missing from the structure, leaves nothing to check.
  if (head == end || !sids.count(head)) return true;

  // The structure's nodes by number (the endpoint is the last), each step as (to, SIDs).
  struct Stop {
    const std::string* name;
    std::vector<std::pair<u32, const std::vector<SidSubObject>*>> steps;
  };
  // Stops point at the structure's own names, so the structure must outlive this call.
  std::vector<Stop> nodes;
  nodes.reserve(sids.size() + 1);
  std::unordered_map<std::string_view, u32> number;
  number.reserve(sids.size() + 1);
  // Numbers follow the structure's iteration order; the second pass relies on meeting the names in
  // that same order.
  for (const auto& [name, targets] : sids) {
    number.emplace(name, static_cast<u32>(nodes.size()));
    nodes.push_back({&name, {}});
  }
  const u32 last = static_cast<u32>(nodes.size());
  nodes.push_back({&end, {}});
  {
    u32 i = 0;
    for (const auto& [name, targets] : sids) {
      for (const auto& [k, alternatives] : targets) {
        // A next node without steps of its own ends no list.
        if (k == end) {
          nodes[i].steps.emplace_back(last, &alternatives);
        } else if (auto n = number.find(k); n != number.end()) {
          nodes[i].steps.emplace_back(n->second, &alternatives);
        }
      }
      ++i;
    }
  }
  const u32 start = number.at(head);

  // An order where every step goes forward; the lists of a structure with a cycle are checked
  // one by one.
  std::vector<u32> order;
  // Iterative depth-first search from the start: a node joins order once all its steps are done,
  // so the reversed order puts every node before those it steps to. Nodes the start cannot reach
  // never enter order.
  std::vector<std::uint8_t> mark(nodes.size(), 0);  // 1 on the route, 2 done
  std::vector<std::pair<u32, std::size_t>> stack{{start, 0}};
  mark[start] = 1;
  while (!stack.empty()) {
    auto& [n, next] = stack.back();
    if (next == nodes[n].steps.size()) {
      mark[n] = 2;
      order.push_back(n);
      stack.pop_back();
      continue;
    }
    const u32 k = nodes[n].steps[next++].first;
    if (k == last || mark[k] == 2) continue;
    // A step back to a node still on the route closes a cycle.
    if (mark[k] == 1) {
      for (const SidList& list : generate_segment_lists(head, end, sid_structure)) {
        if (!forwards(list, metric)) return false;
      }
      return true;
    }
    mark[k] = 1;
    stack.emplace_back(k, 0);
  }
  std::reverse(order.begin(), order.end());

  // Where the packets of every route stand at each of its nodes.
  std::vector<std::set<At>> at(nodes.size());
  // Only the start holds packets at first; nodes reached by no step keep an empty set and are
  // skipped.
  at[start].insert(At{head_, 0, reach_stage(0, head_)});
  for (const u32 n : order) {
    if (at[n].empty()) continue;
    for (const auto& [k, alternatives] : nodes[n].steps) {
      // The next node's view index lets carry_adj try the links towards it first; -1 when it is
      // outside the view.
      const i32 toward = base_->index_of(*nodes[k].name);
      for (const SidSubObject& sid : *alternatives) {
        for (const At& a : at[n]) {
          // first is true for the start's steps, which carry the headend's first label.
          const Moved& m = moved(a.node, a.passed, sid, n == start, toward);
          if (m.step == Step::kFails || m.step == Step::kNoMatch) return false;
          // A gap drops just this packet and alternative, and is counted by kind.
          if (m.step == Step::kGap) {
            ++gaps_met_[static_cast<std::size_t>(m.gap)];
            continue;
          }
          for (const At& o : m.out) at[k].insert(At{o.node, o.cost + a.cost, o.passed});
        }
      }
    }
  }
  // The endpoint's set, gathered over every route, must arrive as in forwards.
  return arrived(at[last], metric);
}

}  // namespace qv
