#pragma once

// The path step of a SID-structure resolution: the distances, predecessors and next hops towards
// one endpoint, read from the compact shortest-path run wherever there is one (text maps only for
// explicit paths), and the comparison of a node's plain shortest path with that path.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/sid_structure.h"
#include "common/ints.h"
#include "path/explicit_legs.h"
#include "path/explicit_path.h"
#include "path/next_hop_compare.h"
#include "path/run_caches.h"
#include "path/spf.h"
#include "path/spf_run.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/spf_maps.h"
#include "topology/stores.h"

namespace qv {

// One predecessor of a node: its id and the link from it.
struct PathPred {
  std::string_view node;
  const IgpLink* link;
};

// The outcome of the path step. `found` false: no usable path (the distance map is absent).
// Otherwise exactly one of `run` and `maps` is set: an explicit path is held as a run too unless
// its maps name a node outside the domain's node table.
class ResolvedPath {
 public:
  bool found = false;
  bool explicit_path = false;
  i32 distance = kUnreachable;
  std::string endpoint;  // where the next hops lead, for a run
  std::vector<LinkUsage> walked_links;

  std::shared_ptr<const SpfRun> run;
  SpfResult maps;
  // An explicit path's legs, for resolving it one segment at a time.
  std::shared_ptr<const ExplicitLegs> legs;

  // The node's predecessors in list order; empty when it has no entry.
  std::vector<PathPred> preds(std::string_view node) const;

  // The next hops as text maps: held for a path read from maps, made from the run on first use
  // (a run's walks read them on its indexes instead).
  const NexthopMap& nexthops() const;
  void set_nexthops(NexthopMap nexthops) { nexthops_ = std::move(nexthops); }

 private:
  mutable std::optional<NexthopMap> nexthops_;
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

// The integer next hops of the last path resolve_path read from a run made by a search (a
// non-zero serial), walked there for the walk's limit: the walk graph of the same run and
// endpoint takes them over instead of walking again (serial 0: none pending).
struct PendingPathHops {
  u64 serial = 0;
  u32 target = 0;
  IndexNexthops hops;
};
PendingPathHops& pending_path_hops();

// A leg of an explicit path as a path of its own, from its own predecessors: a run, or else text
// predecessors (the link of a strict hop, one branch of a run). Not found when its walk would
// pass the limit.
ResolvedPath leg_path(const std::string& from, const std::string& to, i32 cost,
                      const std::shared_ptr<const SpfRun>& run, const PrevMap& strict);

// compare_spf_results with the anchor's node id for the endpoint's. Every call looks the run up
// in the SPF cache (hits count); the next hops of a run towards an anchor are built once per
// memo and kept with the run they came from.
class SpfCompareMemo {
 public:
  bool compare(const std::string& node, i32 topology_id, const HeadendStruct& headend,
               const EndpointDict& endpoint, const std::string& anchor,
               const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
               const NexthopMap& stored);
  // The same for a run already looked up (from `node`, not null).
  bool answer(const std::shared_ptr<const SpfRun>& run, const std::string& node,
              const std::string& anchor, const NexthopMap& stored);

 private:
  struct Entry {
    std::shared_ptr<const SpfRun> run;  // keeps the key's run alive
    std::optional<NexthopMap> nexthops;
    bool reached = false;
  };
  std::map<std::pair<const SpfRun*, std::string>, Entry, std::less<>> entries_;
};

}  // namespace qv
