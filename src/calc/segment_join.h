#pragma once

// An explicit path resolved one segment at a time: each leg (headend to the first hop, hop to hop,
// last hop to the endpoint) is walked on its own predecessors as a whole path is, checked to
// forward from its start to its end, and the legs' lists are joined in path order. What one
// structure keyed by node cannot hold resolves this way: a path that comes back over a router or
// passes the endpoint before its end, a router that starts segments on several stretches, a
// strict hop, a loose hop through an anycast address.
//
// A leg met again (a path that goes back and forth) is walked once. Joined lists share the lists
// they grew from, so a join costs what the lists it keeps cost, and it stops as soon as the lists
// that reach one node of the path pass what a record can carry.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "common/log_sink.h"
#include "path/explicit_legs.h"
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
  // The lists passed `record_limit` bytes before the endpoint: none are kept, and the structures
  // are those of the legs joined until then.
  bool too_large = false;
  // What the join cost: the legs it walked (a leg met again is walked once) and the JSON bytes of
  // the leg lists it joined onto running lists.
  std::size_t legs_walked = 0;
  std::size_t bytes_joined = 0;
};

// Absent when a leg has no structures whose lists forward, or a leg's lists alone would not fit
// in a record. The joined lists are not checked here.
std::optional<JoinedPath> resolve_per_segment(const HeadendStruct& headend, i32 topology_id,
                                              const EndpointDict& endpoint,
                                              const TopologyDatabase& topologies,
                                              SpfCacheTable& spf_cache,
                                              const CandidatePath& candidate_path,
                                              const ExplicitLegs& legs, bool headend_reads_first,
                                              std::size_t record_limit, LogSink& log);

}  // namespace qv
