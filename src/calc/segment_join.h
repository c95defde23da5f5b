#pragma once

// An explicit path resolved one segment at a time: each leg (headend to the first hop, hop to hop,
// last hop to the endpoint) is walked on its own predecessors as a whole path is, checked to
// forward from its start to its end, and the legs' lists are joined in path order. What one
// structure keyed by node cannot hold resolves this way: a path that comes back over a router or
// passes the endpoint before its end, a router that starts segments on several stretches, a
// strict hop, a loose hop through an anycast address.

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "common/log_sink.h"
#include "path/run_caches.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/sid_list.h"
#include "policy/sl_structure.h"
#include "policy/working.h"
#include "topology/spf_maps.h"
#include "topology/stores.h"

namespace qv {

struct JoinedPath {
  std::vector<SidList> sid_lists;  // each distinct list once
  // The legs' structures and next hops together: a router met twice keeps the steps of each
  // visit, in path order.
  SlStructure sl_structure;
  SidStructure sid_structure;
  NexthopMap nexthops;
};

// Absent when the path fails, a leg has no structures whose lists forward, or a leg's lists alone
// would not fit in a record. The joined lists are not checked here.
std::optional<JoinedPath> resolve_per_segment(const HeadendStruct& headend, i32 topology_id,
                                              const EndpointDict& endpoint,
                                              const TopologyDatabase& topologies,
                                              SpfCacheTable& spf_cache,
                                              const CandidatePath& candidate_path,
                                              bool headend_reads_first, LogSink& log);

}  // namespace qv
