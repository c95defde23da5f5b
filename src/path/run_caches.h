#pragma once

// The caches one recalculation run shares between all its calculations. The topology stores hold
// still for the whole run (only bandwidth state changes), so shortest-path runs share one compiled
// view per flooding domain and reachability checks share one run per source and domain. Each
// cache is the one in force from its construction to its destruction, so a run makes exactly one.

#include "path/compiled_view.h"
#include "path/endpoints_reachability.h"
#include "policy/disjoint_groups.h"

namespace qv {

struct RunCaches {
  CompiledViewCache compiled_views;
  ReachabilityMemo reachability;
  // Who recorded what in the run's disjoint-group tables, which are emptied with every run.
  DisjointUsageLedger disjoint_usage;
};

}  // namespace qv
