#pragma once

// From one path request to the maps the SR-TE calculation works from: the distances, the
// equal-cost predecessors and the next hops of every node on the paths towards the endpoint, and,
// for a disjoint candidate path, the links walked, which the caller records once the path is
// chosen.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "path/spf.h"
#include "path/spf_run.h"
#include "policy/candidate_path.h"
#include "policy/disjoint_groups.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/spf_maps.h"
#include "topology/stores.h"

namespace qv {

// All three set, or all three absent when there is no usable path. The distance and predecessor
// maps are those of the computation that served the request, shared with it.
struct DistancesPrevNexthops {
  std::shared_ptr<const DistanceMap> distances;
  std::shared_ptr<const PrevMap> prev;
  std::optional<NexthopMap> nexthops;
  // Every predecessor entry walked, in walk order; only for a candidate path with `disjoint` and
  // only with a complete walk.
  std::vector<LinkUsage> walked_links;
};

// The outcome of a path request without whole-domain text maps. A shortest-path run (no candidate
// path, or `path_option` "dynamic") is handed on as the compact run, to be read by node index
// (path/spf_run.h); an explicit path is computed as text maps and handed on as such. `nexthops`
// covers only the nodes walked back from the endpoint. When there is no usable path nothing is
// set; otherwise `nexthops` and exactly one of `run` and `explicit_path` are. `walked_links` as in
// DistancesPrevNexthops.
struct CompactDistancesPrevNexthops {
  std::shared_ptr<const SpfRun> run;
  SpfResult explicit_path;
  std::optional<NexthopMap> nexthops;
  std::vector<LinkUsage> walked_links;
};

// get_distances_prev_nexthops without building the text maps of a run: same computation, same
// next hops, same walked links.
CompactDistancesPrevNexthops get_compact_distances_prev_nexthops(
    const HeadendStruct* headend, i32 topology_id, const EndpointDict& endpoint,
    const TopologyDatabase& topologies, const CandidatePath* candidate_path,
    SpfCacheTable* spf_cache, DisjointGroupTable* disjoint_groups,
    MeshDisjointGroupTable* mesh_disjoint_groups);

// The text-map form of a compact result: a run's maps are made on first request and shared.
DistancesPrevNexthops with_text_maps(CompactDistancesPrevNexthops compact);

// No candidate path: the unconstrained run through `spf_cache`. `path_option` "dynamic": the
// constrained run, avoiding what `disjoint_groups` / `mesh_disjoint_groups` hold. Any other
// `path_option`: the explicit path. Then the walk back from the endpoint builds the next hops and,
// for a candidate path with `disjoint`, lists each walked link. Records nothing.
DistancesPrevNexthops get_distances_prev_nexthops(const HeadendStruct* headend, i32 topology_id,
                                                  const EndpointDict& endpoint,
                                                  const TopologyDatabase& topologies,
                                                  const CandidatePath* candidate_path,
                                                  SpfCacheTable* spf_cache,
                                                  DisjointGroupTable* disjoint_groups,
                                                  MeshDisjointGroupTable* mesh_disjoint_groups);

// Whether plain shortest-path forwarding from `node` towards the endpoint follows `stored`: at
// every node along the stored next hops the unconstrained run from `node` (protocol and level of
// `headend`) has the same next hops, or, on every branch where they first differ, its next hops are
// exactly the stored links that reach the endpoint directly. False when that run finds no path.
bool compare_spf_results(const std::string& node, i32 topology_id, const HeadendStruct& headend,
                         const EndpointDict& endpoint, const TopologyDatabase& topologies,
                         SpfCacheTable* spf_cache, const NexthopMap& stored);

// Whether the stored next hops from `node` agree with a fresh run's: identical wherever the walk
// from `node` towards `target` goes, or, on every branch where they first differ, the fresh ones
// are exactly the stored links into `target`.
bool next_hops_agree(const NexthopMap& stored, const NexthopMap& fresh, const std::string& node,
                     const std::string& target);

}  // namespace qv
