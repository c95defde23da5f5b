/*
 * Resolves the path from a headend to one endpoint, either as a compact shortest-path run (dynamic
 * search, plain shortest path, or an explicit path inside the domain's node table) or as text
 * distance and predecessor maps (an explicit path through a node outside that table). resolve_path
 * picks the run, checks that the endpoint is reachable, and then either walks back from the
 * endpoint to build next hops and walked links (disjoint candidates) or leaves integer next hops
 * in the shared pending_path_hops scratch. ResolvedPath makes text next hops from its run only
 * when asked. leg_path wraps one explicit leg the same way. SpfCompareMemo keeps, per run and
 * anchor, the next hops towards the anchor and compares them with stored ones.
 */
#include "calc/sid_path.h"

#include <algorithm>
#include <deque>
#include <set>

#include "calc/constrained_run_memo.h"
#include "path/explicit_path.h"
#include "path/link_lookups.h"
#include "path/next_hop_compare.h"
#include "path/next_hops.h"

namespace qv {

namespace {

// The next-hop walk gives up at its 255th node with predecessors.
constexpr int kSidPathWalkLimit = 255;

// Passed for both exclusion parameters of every run lookup in this file, so no node or link is
// excluded.
const std::vector<std::string> kSidPathNoExclusions;

// An absent distance (a node the run does not hold) counts as unreachable, the same as the
// kUnreachable marker.
bool reachable(std::optional<i32> d) { return d && *d != kUnreachable; }

// The link's SRGLs, then those of its IS-IS multi-topology companion; each value once.
std::vector<i64> walked_srlgs(const std::string& from, const IgpLink& link,
                              const EndpointDict& endpoint, const Topology* topology) {
  // The linear search keeps first-seen order: link SRLGs {5, 7} and companion values {7, 9} give
  // {5, 7, 9}.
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
  // When out is set, endpoint must be set too, because add dereferences it; a default WalkSink
  // records nothing.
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
  // Seen is indexed by node, so each node is queued at most once; a link into an already-seen node
  // is still recorded as a next hop.
  std::vector<std::uint8_t> seen(view.node_count(), 0);
  std::deque<u32> queue;
  // A target that the view does not hold leaves the queue empty, and the walk returns an empty
  // map.
  if (const i32 start = view.find(target); start >= 0) {
    seen[static_cast<u32>(start)] = 1;
    queue.push_back(static_cast<u32>(start));
  }
  int walked = 0;
  while (!queue.empty()) {
    const u32 n = queue.front();
    queue.pop_front();
    std::span<const PredEntry> entries = run.preds_of(n);
    // Nodes without predecessors, such as the headend, end their branch and do not count towards
    // the limit.
    if (entries.empty()) continue;
    const std::string name(view.names[n]);
    for (const PredEntry& e : entries) {
      const IgpLink& link = *view.links[e.link];
      std::string from(view.names[e.node]);
      sink.add(from, link);
      // Recorded from the predecessor's side: leaving `from` over this link, the next hop is the
      // node being expanded.
      nexthops[std::move(from)][link.route_key] = name;
      if (!seen[e.node]) {
        seen[e.node] = 1;
        queue.push_back(e.node);
      }
    }
    // Counts only nodes that have predecessors, so a path with 255 such nodes gives up even when
    // its queue would then be empty.
    if (++walked == kSidPathWalkLimit) return std::nullopt;
  }
  return nexthops;
}

// The same over text maps.
std::optional<NexthopMap> walk_maps(const PrevMap& prev, const std::string& target,
                                    const WalkSink& sink) {
  NexthopMap nexthops;
  // The target starts as seen, so a predecessor equal to the target is never queued again.
  std::set<std::string> seen{target};
  std::deque<std::string> queue{target};
  int walked = 0;
  while (!queue.empty()) {
    const std::string n = std::move(queue.front());
    queue.pop_front();
    auto entry = prev.find(n);
    // A node with no prev entry ends its branch without counting towards the limit.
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

// Whether walk_run would finish rather than give up at its limit.
bool within_walk_limit(const SpfRun& run, const std::string& target) {
  const i32 start = run.view->find(target);
  // With no target node, walk_run would stop at once, so the walk counts as within the limit.
  if (start < 0) return true;
  // The scratch is static and reused from call to call.
  static HopScratch closure;
  return run_closure(run, static_cast<u32>(start), closure) != HopWalk::kLimit;
}

}  // namespace

// One instance shared by all callers; each resolve_path that reads hops from a run without a sink
// overwrites it.
PendingPathHops& pending_path_hops() {
  static PendingPathHops pending;
  return pending;
}

const NexthopMap& ResolvedPath::nexthops() const {
  // Filled on the first call and then kept; if there is no run and nothing was set, an empty map
  // is cached.
  if (!nexthops_) {
    // A found run's walk stays within its limit.
    std::optional<NexthopMap> made;
    if (run) made = walk_run(*run, endpoint, WalkSink{});
    nexthops_ = made ? std::move(*made) : NexthopMap();
  }
  return *nexthops_;
}

std::vector<PathPred> ResolvedPath::preds(std::string_view node) const {
  std::vector<PathPred> out;
  // Reads the run when there is one, and otherwise the text prev map; with neither set, the list
  // is empty.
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
  // Without a headend the result stays not found, with nothing else set.
  if (!headend) return out;
  const CandidatePath* cp = candidate_path;
  // A candidate path that has no path_option is not resolved.
  if (cp && !cp->path_option) return out;

  WalkSink sink;
  std::vector<LinkUsage> walked;
  // Walked links are collected only for a disjoint candidate; the topology pointer is null when
  // topology_id is not in the database.
  if (cp && cp->disjoint) {
    auto topology = topologies.find(topology_id);
    sink = {&walked, &endpoint, topology == topologies.end() ? nullptr : &topology->second};
  }

  std::shared_ptr<const SpfRun> run;
  SpfResult result;
  // No candidate path, or a "dynamic" one, searches for a run; any other option is an explicit
  // path.
  if (!cp || *cp->path_option == "dynamic") {
    run = cp ? constrained_run(*headend, endpoint, topology_id, topologies, *cp,
                               kSidPathNoExclusions, kSidPathNoExclusions, disjoint_groups,
                               mesh_disjoint_groups, constrained_runs, &spf_cache)
             : shortest_path_run(*headend, endpoint, topology_id, topologies, nullptr,
                                 kSidPathNoExclusions, kSidPathNoExclusions, &spf_cache, nullptr,
                                 nullptr);
    if (!run) return out;
  } else {
    // Explicit_path and legs stay set even when the path later turns out not to be found.
    out.explicit_path = true;
    auto legs = std::make_shared<ExplicitLegs>();
    run = explicit_path_run(*headend, endpoint, topology_id, topologies, cp, &result, legs.get());
    out.legs = std::move(legs);
    // A path through a node outside the domain's table is read from its text maps.
    if (run && run->outside) {
      // The run's maps move into result, and dropping the run sends the code to the maps branch
      // below.
      result = {run->distance_map(), run->prev_map()};
      run = nullptr;
    }
  }

  if (run) {
    const std::optional<i32> d = run->distance_of(endpoint.endpoint);
    if (!reachable(d)) return out;
    if (sink.out) {
      // The walked links come in the walk's order.
      auto nexthops = walk_run(*run, endpoint.endpoint, sink);
      if (!nexthops) return out;
      out.set_nexthops(std::move(*nexthops));
    } else if (const i32 t = run->view->find(endpoint.endpoint); t >= 0) {
      PendingPathHops& pending = pending_path_hops();
      // The serial is zeroed before the walk and set only after it succeeds, so a walk that hits
      // its limit leaves no earlier run's hops claimable.
      pending.serial = 0;
      if (run_next_hops(*run, static_cast<u32>(t), pending.hops) == HopWalk::kLimit) return out;
      pending.serial = run->serial;
      pending.target = static_cast<u32>(t);
    }
    // A run path keeps its run and endpoint; its text next hops are made later by nexthops()
    // unless the walk above set them.
    out.found = true;
    out.distance = *d;
    out.endpoint = endpoint.endpoint;
    out.run = std::move(run);
  } else {
    // The maps branch needs both maps present and a non-empty distance map.
    if (!result.distances || !result.prev || result.distances->empty()) return out;
    auto d = result.distances->find(endpoint.endpoint);
    if (d == result.distances->end() || d->second == kUnreachable) return out;
    // Walks result.prev in place, so the maps are moved into out only after this walk.
    auto nexthops = walk_maps(*result.prev, endpoint.endpoint, sink);
    if (!nexthops) return out;
    out.found = true;
    out.distance = d->second;
    out.set_nexthops(std::move(*nexthops));
    out.maps = std::move(result);
  }
  // Empty unless the candidate path is disjoint.
  out.walked_links = std::move(walked);
  return out;
}

ResolvedPath leg_path(const std::string& from, const std::string& to, i32 cost,
                      const std::shared_ptr<const SpfRun>& run, const PrevMap& strict) {
  ResolvedPath out;
  // Every leg counts as explicit, found or not.
  out.explicit_path = true;
  if (run) {
    // A run leg is only checked against the walk limit; its next hops are made from the run on
    // first use.
    if (!within_walk_limit(*run, to)) return out;
    out.run = run;
  } else {
    auto nexthops = walk_maps(strict, to, WalkSink{});
    if (!nexthops) return out;
    // Only the leg's two ends get distances: a leg from A to B with cost 20 gives {A: 0, B: 20}.
    auto distances = std::make_shared<DistanceMap>();
    (*distances)[from] = 0;
    (*distances)[to] = cost;
    // The strict prev map is copied into a shared map, so the result does not depend on the
    // caller's map.
    out.maps = {std::move(distances), std::make_shared<PrevMap>(strict)};
    out.set_nexthops(std::move(*nexthops));
  }
  out.found = true;
  out.distance = cost;
  out.endpoint = to;
  return out;
}

bool SpfCompareMemo::compare(const std::string& node, i32 topology_id, const HeadendStruct& headend,
                             const EndpointDict& endpoint, const std::string& anchor,
                             const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
                             const NexthopMap& stored) {
  // Only the start node changes; the protocol and level come from the headend.
  const HeadendStruct from{node, headend.protocol, headend.level};
  // The run depends on the endpoint's protocol, level and multi-topology id only, which the
  // anchor shares with it.
  auto run =
      shortest_path_run(from, endpoint, topology_id, topologies, nullptr, kSidPathNoExclusions,
                        kSidPathNoExclusions, &spf_cache, nullptr, nullptr);
  // No path from the node to the anchor: plain forwarding cannot carry the segment.
  if (!run) return false;
  return answer(run, node, anchor, stored);
}

bool SpfCompareMemo::answer(const std::shared_ptr<const SpfRun>& run, const std::string& node,
                            const std::string& anchor, const NexthopMap& stored) {
  // The key holds a raw run pointer; the Entry keeps that run alive, so the pointer cannot be
  // reused by another run while the entry exists.
  auto key = std::make_pair(run.get(), anchor);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    Entry e{run, std::nullopt, reachable(run->distance_of(anchor))};
    // The next hops are walked only when the anchor is reachable; a walk that hits its limit
    // leaves them absent.
    if (e.reached) e.nexthops = walk_run(*run, anchor, WalkSink{});
    it = entries_.emplace(std::move(key), std::move(e)).first;
  }
  // The answer is false when the anchor cannot be reached from the node.
  if (!it->second.reached) return false;
  // A walk that gave up at its limit leaves no next hops to compare, and the answer is then true.
  if (!it->second.nexthops) return true;
  return next_hops_agree(stored, *it->second.nexthops, node, anchor);
}

}  // namespace qv
