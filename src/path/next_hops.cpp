/*
 * Builds a path's next hops toward an endpoint by walking back over shortest-path predecessors.
 * The predecessors come either from a compact SPF run, for unconstrained or dynamic paths, or from
 * an explicit path's text maps. For disjoint candidate paths, each walked link can also be
 * recorded with its SRLGs. One walk_back template serves both sources through two predecessor
 * adapters offering find, first_visit, has_entry, name and for_each.
 * get_compact_distances_prev_nexthops picks the source from the candidate path, and with_text_maps
 * turns the result into text maps; compare_spf_results checks stored next hops against a fresh
 * unconstrained run from a node.
 */
#include "path/next_hops.h"

#include <algorithm>
#include <deque>
#include <set>
#include <string_view>
#include <vector>

#include "path/explicit_path.h"
#include "path/link_lookups.h"
#include "path/spf.h"
#include "path/spf_run.h"
#include "policy/disjoint_groups.h"

namespace qv {

namespace {

// The walk gives up at its 255th node with predecessors.
constexpr int kWalkLimit = 255;

// Passed as both exclusion lists to shortest_path_run, so the runs here exclude nothing.
const std::vector<std::string> kNextHopsNoExclusions;

// Collects the walked links of a disjoint candidate path, with the SRLGs a recording needs.
class Collector {
 public:
  Collector(const Disjoint& d, const Topology* topology, const EndpointDict& endpoint,
            std::vector<LinkUsage>& out)
      : d_(d), topology_(topology), endpoint_(endpoint), out_(out) {}

  // Appends the link's route key, remote router id and SRLGs to the shared output vector, which
  // must outlive the collector.
  void add(const std::string& from, const IgpLink& link) const {
    out_.push_back(LinkUsage{link.route_key, link.remote_igp_router_id, srlgs_of(from, link)});
  }

 private:
  // The link's SRLGs, then, for an IS-IS multi-topology endpoint, those of its companion link in
  // the predecessor's list; each value once.
  std::vector<i64> srlgs_of(const std::string& from, const IgpLink& link) const {
    std::vector<i64> out;
    // With SRLG disjointness off, links are recorded with no SRLGs.
    if (!d_.srlg) return out;
    auto add = [&out](i64 v) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    };
    const auto& attrs = link.bgp_ls_attributes;
    if (attrs && attrs->srlg) {
      for (i64 v : *attrs->srlg) {
        // srlg_ignored filters only the link's own values; companion values are added without that
        // check.
        if (!srlg_ignored(d_, v)) add(v);
      }
    }
    if (auto values = companion_srlg(from, link, endpoint_, topology_)) {
      for (i64 v : *values) add(v);
    }
    return out;
  }

  const Disjoint& d_;
  const Topology* topology_;
  const EndpointDict& endpoint_;
  std::vector<LinkUsage>& out_;
};

// Predecessors of a compact run, by node index.
class CompactPrev {
 public:
  using Node = u32;
  // The visit marks are sized to the view, and one CompactPrev serves one walk.
  explicit CompactPrev(const SpfRun& run) : run_(run), seen_(run.view->node_count(), 0) {}

  std::optional<Node> find(const std::string& id) const {
    const i32 i = run_.view->find(id);
    // An id unknown to the view gives no node, so the walk starts with an empty queue.
    if (i < 0) return std::nullopt;
    return static_cast<Node>(i);
  }
  bool first_visit(Node n) {
    if (seen_[n]) return false;
    seen_[n] = 1;
    return true;
  }
  bool has_entry(Node n) const { return !run_.preds_of(n).empty(); }
  // Copies the name, so the keys of the built map own their text.
  std::string name(Node n) const { return std::string(run_.view->names[n]); }
  template <class F>
  void for_each(Node n, F&& f) const {
    for (const PredEntry& e : run_.preds_of(n)) f(e.node, *run_.view->links[e.link]);
  }

 private:
  const SpfRun& run_;
  std::vector<std::uint8_t> seen_;
};

// Predecessors of text maps, by node id.
class TextPrev {
 public:
  using Node = std::string;
  explicit TextPrev(const PrevMap& prev) : prev_(prev) {}

  // Every id is accepted; an unknown one simply has no entry.
  std::optional<Node> find(const std::string& id) const { return id; }
  bool first_visit(const Node& n) { return seen_.insert(n).second; }
  bool has_entry(const Node& n) const { return prev_.count(n) != 0; }
  const std::string& name(const Node& n) const { return n; }
  template <class F>
  void for_each(const Node& n, F&& f) const {
    // `at` is only reached after has_entry, so the id is present.
    for (const auto& [p, link] : prev_.at(n)) f(p, link);
  }

 private:
  const PrevMap& prev_;
  std::set<std::string> seen_;
};

// Walks back from the endpoint, each node once, building the next hops and listing every
// walked link; absent when the walk reaches its limit.
template <class Prev>
std::optional<NexthopMap> walk_back(Prev& prev, const std::string& endpoint,
                                    const Collector* recorder) {
  NexthopMap nexthops;
  std::deque<typename Prev::Node> queue;
  // An endpoint the source does not know leaves the queue empty and yields an empty map, not an
  // absent one.
  if (auto start = prev.find(endpoint)) {
    prev.first_visit(*start);
    queue.push_back(*start);
  }
  int walked = 0;
  // Breadth-first: each node is expanded once, when it leaves the queue.
  while (!queue.empty()) {
    const typename Prev::Node n = queue.front();
    queue.pop_front();
    if (!prev.has_entry(n)) continue;
    prev.for_each(n, [&](const typename Prev::Node& p, const IgpLink& link) {
      const auto& from = prev.name(p);
      // A node reached again through another entry overwrites the entry of the same route key, so
      // the last write wins.
      nexthops[from][link.route_key] = prev.name(n);
      // Every walked entry is recorded, repeats included.
      if (recorder) recorder->add(from, link);
      if (prev.first_visit(p)) queue.push_back(p);
    });
    // Only nodes with predecessors count, and the check follows the expansion, so the 255th such
    // node ends the walk even if the queue is then empty.
    if (++walked == kWalkLimit) return std::nullopt;
  }
  return nexthops;
}

bool is_reachable_distance(std::optional<i32> distance) {
  return distance && *distance != kUnreachable;
}

std::optional<NexthopMap> next_hops_walk_run(const SpfRun& run, const std::string& endpoint,
                                             const Collector* recorder) {
  // An unknown or unreachable endpoint gives no map, before any walk.
  if (!is_reachable_distance(run.distance_of(endpoint))) return std::nullopt;
  CompactPrev prev(run);
  return walk_back(prev, endpoint, recorder);
}

CompactDistancesPrevNexthops from_run(std::shared_ptr<const SpfRun> run,
                                      const std::string& endpoint, const Collector* recorder) {
  if (!run) return {};
  auto nexthops = next_hops_walk_run(*run, endpoint, recorder);
  if (!nexthops) return {};
  // The run is kept, and the explicit-path result is left empty.
  return {std::move(run), {}, std::move(nexthops), {}};
}

CompactDistancesPrevNexthops from_maps(SpfResult result, const std::string& endpoint,
                                       const Collector* recorder) {
  // Both maps and a non-empty distance map are needed; an endpoint that is missing or unreachable
  // gives an empty result.
  if (!result.distances || !result.prev || result.distances->empty()) return {};
  auto d = result.distances->find(endpoint);
  if (d == result.distances->end() || d->second == kUnreachable) return {};
  TextPrev prev(*result.prev);
  auto nexthops = walk_back(prev, endpoint, recorder);
  if (!nexthops) return {};
  return {nullptr, std::move(result), std::move(nexthops), {}};
}

}  // namespace

CompactDistancesPrevNexthops get_compact_distances_prev_nexthops(
    const HeadendStruct* headend, i32 topology_id, const EndpointDict& endpoint,
    const TopologyDatabase& topologies, const CandidatePath* candidate_path,
    SpfCacheTable* spf_cache, DisjointGroupTable* disjoint_groups,
    MeshDisjointGroupTable* mesh_disjoint_groups) {
  // A missing headend gives an empty result.
  if (!headend) return {};
  if (!candidate_path) {
    // Without a candidate path, the plain run uses the SPF cache and nothing is recorded.
    auto run = shortest_path_run(*headend, endpoint, topology_id, topologies, nullptr,
                                 kNextHopsNoExclusions, kNextHopsNoExclusions, spf_cache, nullptr,
                                 nullptr);
    return from_run(run, endpoint.endpoint, nullptr);
  }
  const CandidatePath& cp = *candidate_path;
  // A candidate path without a path option gives an empty result.
  if (!cp.path_option) return {};

  std::vector<LinkUsage> walked;
  std::optional<Collector> collector;
  // Links are recorded only for a disjoint candidate path, and the collector appends them to
  // `walked`.
  if (cp.disjoint) {
    auto topology = topologies.find(topology_id);
    collector.emplace(*cp.disjoint, topology == topologies.end() ? nullptr : &topology->second,
                      endpoint, walked);
  }
  const Collector* rec = collector ? &*collector : nullptr;
  CompactDistancesPrevNexthops out;
  if (*cp.path_option == "dynamic") {
    // The dynamic run passes no SPF cache, but it does pass the disjoint group tables.
    auto run =
        shortest_path_run(*headend, endpoint, topology_id, topologies, &cp, kNextHopsNoExclusions,
                          kNextHopsNoExclusions, nullptr, disjoint_groups, mesh_disjoint_groups);
    out = from_run(std::move(run), endpoint.endpoint, rec);
  } else {
    // Any other path option is taken as an explicit path.
    SpfResult result = process_explicit_path(*headend, endpoint, topology_id, topologies, &cp);
    out = from_maps(std::move(result), endpoint.endpoint, rec);
  }
  // A failed or cut-off walk hands back nothing, so nothing of it can be recorded.
  if (out.nexthops) out.walked_links = std::move(walked);
  return out;
}

DistancesPrevNexthops with_text_maps(CompactDistancesPrevNexthops compact) {
  if (!compact.nexthops) return {};
  // A compact run's text maps are built from the run, while an explicit path already has them.
  if (compact.run) {
    return {compact.run->distance_map(), compact.run->prev_map(), std::move(compact.nexthops),
            std::move(compact.walked_links)};
  }
  return {std::move(compact.explicit_path.distances), std::move(compact.explicit_path.prev),
          std::move(compact.nexthops), std::move(compact.walked_links)};
}

DistancesPrevNexthops get_distances_prev_nexthops(const HeadendStruct* headend, i32 topology_id,
                                                  const EndpointDict& endpoint,
                                                  const TopologyDatabase& topologies,
                                                  const CandidatePath* candidate_path,
                                                  SpfCacheTable* spf_cache,
                                                  DisjointGroupTable* disjoint_groups,
                                                  MeshDisjointGroupTable* mesh_disjoint_groups) {
  return with_text_maps(get_compact_distances_prev_nexthops(headend, topology_id, endpoint,
                                                            topologies, candidate_path, spf_cache,
                                                            disjoint_groups, mesh_disjoint_groups));
}

bool compare_spf_results(const std::string& node, i32 topology_id, const HeadendStruct& headend,
                         const EndpointDict& endpoint, const TopologyDatabase& topologies,
                         SpfCacheTable* spf_cache, const NexthopMap& stored) {
  // Uses the headend's protocol and level, rooted at `node` instead.
  const HeadendStruct from{node, headend.protocol, headend.level};
  // The unconstrained run's next hops; only the walk is needed, not the text maps.
  auto run =
      shortest_path_run(from, endpoint, topology_id, topologies, nullptr, kNextHopsNoExclusions,
                        kNextHopsNoExclusions, spf_cache, nullptr, nullptr);
  // No path from the node: plain forwarding cannot carry the segment.
  if (!run) return false;
  const std::optional<i32> d = run->distance_of(endpoint.endpoint);
  if (!d || *d == kUnreachable) return false;
  const std::optional<NexthopMap> fresh = next_hops_walk_run(*run, endpoint.endpoint, nullptr);
  // A walk cut off at its limit counts as agreeing.
  if (!fresh) return true;

  return next_hops_agree(stored, *fresh, node, endpoint.endpoint);
}

bool next_hops_agree(const NexthopMap& stored, const NexthopMap& fresh, const std::string& node,
                     const std::string& target) {
  // Breadth-first from `node` over the stored next hops, visiting each node once.
  std::deque<std::string> queue{node};
  std::set<std::string> seen{node};
  while (!queue.empty()) {
    const std::string n = std::move(queue.front());
    queue.pop_front();
    // The target ends its branch without being compared.
    if (n == target) continue;
    auto f = fresh.find(n);
    auto s = stored.find(n);
    // A node missing from either map cannot agree.
    if (f == fresh.end() || s == stored.end()) return false;
    // Equal maps mean the same route keys lead to the same next nodes, and only then does the walk
    // go on.
    if (s->second == f->second) {
      for (const auto& [key, next] : s->second) {
        if (seen.insert(next).second) queue.push_back(next);
      }
      continue;
    }
    // They differ here: the run's next hops must be exactly the stored links into the target.
    // The branches still queued must agree as well.
    std::map<std::string, std::string> direct;
    // Keyed by route key like the run's map, so the two compare entry by entry. Example: stored
    // {k1: target, k2: x} against fresh {k1: target} agrees here, while fresh {k2: target} does
    // not.
    for (const auto& [key, next] : s->second) {
      if (next == target) direct.emplace(key, next);
    }
    if (direct != f->second) return false;
  }
  return true;
}

}  // namespace qv
