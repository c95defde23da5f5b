#pragma once

// Shortest paths inside one flooding domain of one topology: the plain run (optionally served
// from and stored into the run's SPF cache) and the constrained run of a candidate path.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "path/spf_domain.h"
#include "path/spf_run.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/spf_maps.h"
#include "topology/stores.h"

namespace qv {

// Distances and predecessors of a run or an explicit path; both null when nothing was computed,
// both set otherwise. The maps are shared, never changed: a cached run hands out the same ones.
struct SpfResult {
  std::shared_ptr<const DistanceMap> distances;
  std::shared_ptr<const PrevMap> prev;
};

// The run from the headend over the domain chosen by the endpoint's protocol and level (and the
// headend's level). `constraints` null is an unconstrained run; only such a run reads and fills
// `spf_cache`. Constrained runs avoid what the selected disjoint-group entries hold.
SpfResult shortest_path(const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
                        const TopologyDatabase& topologies, const CandidatePath* constraints,
                        const std::vector<std::string>& excluded_addresses,
                        const std::vector<std::string>& excluded_nodes, SpfCacheTable* spf_cache,
                        const DisjointGroupTable* disjoint_groups,
                        const MeshDisjointGroupTable* mesh_disjoint_groups);

// The same run in compact form, for the walks of path computation that need no text maps; null
// when nothing was computed.
std::shared_ptr<const SpfRun> shortest_path_run(
    const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
    const TopologyDatabase& topologies, const CandidatePath* constraints,
    const std::vector<std::string>& excluded_addresses,
    const std::vector<std::string>& excluded_nodes, SpfCacheTable* spf_cache,
    const DisjointGroupTable* disjoint_groups, const MeshDisjointGroupTable* mesh_disjoint_groups);

// The entry an unconstrained shortest_path_run with these arguments would be served from now,
// counting a hit on it; null when it would compute the run. Counts nothing. A deferred entry's
// run is made, unless `make_deferred` is false: the entry then comes back still deferred.
SpfCache* cached_spf_entry(SpfCacheTable& spf_cache, const HeadendStruct& headend,
                           const EndpointDict& endpoint, i32 topology_id,
                           const TopologyDatabase& topologies, bool make_deferred = true);
// The same for a headend that is node `node` of `view`, its entry found through the view's index
// instead of by its id.
SpfCache* cached_spf_entry(SpfCacheTable& spf_cache, const CompiledView& view, u32 node,
                           const HeadendStruct& headend, const EndpointDict& endpoint,
                           i32 topology_id, const TopologyDatabase& topologies,
                           bool make_deferred = true);

// Told of every lookup of the SPF cache that counts (a hit, or a miss that stores the run), with
// the entry that served it; `stored` when the lookup just made the entry's run.
class SpfLookupObserver {
 public:
  virtual ~SpfLookupObserver() = default;
  virtual void looked_up(SpfCache& entry, i32 topology_id, std::string_view node, bool stored) = 0;
};

// Installs the observer of the lookups (null: none) and returns the previous one.
SpfLookupObserver* set_spf_lookup_observer(SpfLookupObserver* observer);

// Counts one hit on an entry that serves a lookup, telling the observer.
void count_spf_hit(SpfCache& entry, i32 topology_id, std::string_view node);

// Counts `count` lookups of the plain run from `node` in `domain`, as shortest_path_run makes them
// for an endpoint of that domain without multi-topology id, without making the run: an entry that
// serves them counts them all as hits; otherwise the entry is stored anew, deferred, with one
// fewer hit (the first lookup stored it), and its run is made when a lookup first reads it.
// Returns the entry.
SpfCache* defer_spf_lookups(SpfCacheTable& spf_cache, i32 topology_id, const std::string& node,
                            SpfDomain domain, u32 count);

// The plain run the cache holds for `node` in `domain` (made first when deferred), read without
// counting a hit; null when it holds none, or one made for a multi-topology id.
std::shared_ptr<const SpfRun> peek_plain_run(SpfCacheTable& spf_cache,
                                             const TopologyDatabase& topologies, i32 topology_id,
                                             const std::string& node, SpfDomain domain);

// The plain run of `headend` in `domain` (no multi-topology id), made now because the cache will
// soon be asked for it: the cache's miss for it then takes this run instead of searching again,
// for as long as someone holds it and its view is the one in force. A run that printed a line is
// not handed over: the search it saves would print the line again.
std::shared_ptr<const SpfRun> plain_run_ahead(const HeadendStruct& headend, i32 topology_id,
                                              const TopologyDatabase& topologies, SpfDomain domain);

// The run an entry holds, made first when it is deferred; null when it holds none.
std::shared_ptr<const SpfRun> entry_run(SpfCache& entry, const TopologyDatabase& topologies,
                                        i32 topology_id, const std::string& node);

// The node endpoint a reachability check runs towards.
EndpointDict reachability_target(const std::string& b, const std::string& protocol,
                                 const std::string& level, const std::string& af,
                                 std::optional<i32> mt_id, i32 topology_id);

// Whether b can be reached from a in the domain of `protocol` and `level` (the same level word
// serves both ends); true at once when a equals b.
bool check_if_shortest_path_possible(const std::string& a, const std::string& b,
                                     const std::string& protocol, const std::string& level,
                                     const std::string& af, std::optional<u32> mt_id,
                                     i32 topology_id, const TopologyDatabase& topologies);

}  // namespace qv
