#pragma once

// The constrained shortest-path run of a candidate path, shared within one recalculation run by
// every calculation that asks for the same run.

#include <memory>
#include <string>
#include <vector>

#include "common/ints.h"
#include "path/run_caches.h"
#include "path/spf_run.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// As shortest_path_run with `constraints` and without SPF cache, answered from `memo` when it
// holds the run. Without a memo, or when it is off, every call computes. A candidate path with
// `disjoint` or a bandwidth other than 0 reads state that changes during a run, and a run that
// printed a diagnostic would print it again: those are computed every time and never kept.
// With `spf_cache`, a candidate path whose constraints rule out no link and change no cost takes
// the plain run the cache already holds for its headend, without counting a hit.
std::shared_ptr<const SpfRun> constrained_run(
    const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
    const TopologyDatabase& topologies, const CandidatePath& constraints,
    const std::vector<std::string>& excluded_addresses,
    const std::vector<std::string>& excluded_nodes, const DisjointGroupTable* disjoint_groups,
    const MeshDisjointGroupTable* mesh_disjoint_groups, ConstrainedRunMemo* memo,
    SpfCacheTable* spf_cache = nullptr);

}  // namespace qv
