#pragma once

// The search of a shortest-path run over a compiled view.
//
// The search is defined by a queue that yields the greatest (cost, node id) pair first and pushes
// a pair whenever a distance strictly decreases; a node's predecessor list is the pair that first
// reached its final cost followed, unless in single-path mode, by every later pair at that cost,
// in pop order. That order is label-correcting and may expand a node many times. The same result
// comes from two passes:
//   1. the final distances by an ordinary lowest-first search;
//   2. a replay of the greatest-first queue over final pairs only: pop the greatest pair (d, u);
//      for each usable link to v in list order with d + cost == dist(v): if v is not reached yet,
//      reach it with the list [(u, link)] and push (dist(v), v); otherwise append (u, link), or
//      report the headend, which has no list.
// A non-final expansion never pushes a final pair, and between two final pops the set of final
// pairs in the queue does not change, so the final pops, and with them the lists and their order,
// are those of the queue search.

#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "path/spf_link_rules.h"
#include "path/spf_run.h"

namespace qv {

// Fills `run.dist` and the predecessors of a run from node `head` of `run.view` with the given
// per-link costs (-1: not usable).
void search_with_costs(const std::vector<i32>& costs, u32 head, bool single_path, SpfRun& run);

// Only the distances of such a run (kUnreachable: not reached), into `dist`.
void distances_with_costs(const CompiledView& view, const std::vector<i32>& costs, u32 head,
                          std::vector<i32>& dist);

// The same with costs decided by `rules`: read as they are when they depend on nothing of the run,
// otherwise each link's once, when its node is first expanded.
void search_with_rules(const LinkRules& rules, u32 head, bool single_path, SpfRun& run);

}  // namespace qv
