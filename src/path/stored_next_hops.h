#pragma once

// The next hops a policy stores with its path, written straight from a run's next hops on the
// compiled view's indexes instead of through text maps.

#include "path/compiled_view.h"
#include "path/next_hop_compare.h"
#include "policy/next_hop_table.h"

namespace qv {

// The table a NexthopMap of these next hops would give.
NextHopTable stored_next_hops(const CompiledView& view, const IndexNexthops& hops);

}  // namespace qv
