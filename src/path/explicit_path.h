#pragma once

// The path of a candidate path whose hops are given: exclude hops (avoided by the next loose
// segment, or by the last one), strict hops (a direct neighbour over one link) and loose hops
// (a constrained shortest path to the nodes that advertise the hop's address), then a last segment
// to the endpoint. The result has the shape of a shortest-path run so that it is walked like one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "path/explicit_legs.h"
#include "path/spf.h"
#include "path/spf_run.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/spf_maps.h"
#include "topology/stores.h"

namespace qv {

// On success: the distance map holds every node of the endpoint's flooding domain at
// kUnreachable, the headend at 0 and the endpoint at the path's total cost (kUnreachable when the
// total reaches it); the predecessor map is the merge of every segment. Both null when a hop
// cannot be resolved. Without a candidate path, or without hops, a single run to the endpoint.
// `legs`, when given, receives the legs of the path (nothing reliable when it fails).
SpfResult process_explicit_path(const HeadendStruct& headend, const EndpointDict& endpoint,
                                i32 topology_id, const TopologyDatabase& topologies,
                                const CandidatePath* candidate_path, ExplicitLegs* legs = nullptr);

// The same path in compact form over the view of the endpoint's flooding domain, writing the same
// lines: distance_of and preds_of (in order, with the view's links) hold what the maps hold, and
// distance_map() and prev_map() equal them. Null when the path fails, and when the maps hold what
// such a run cannot (the endpoint has no level; a predecessor node or link lies outside the
// view); `text`, when given, then receives the maps of process_explicit_path, made in the same
// pass (both null when the path fails). The run's printed_diagnostic says whether the search of
// one of its segments wrote a line. `legs`, when given, receives the legs of the path (nothing
// reliable when it fails).
std::shared_ptr<const SpfRun> explicit_path_run(const HeadendStruct& headend,
                                                const EndpointDict& endpoint, i32 topology_id,
                                                const TopologyDatabase& topologies,
                                                const CandidatePath* candidate_path,
                                                SpfResult* text = nullptr,
                                                ExplicitLegs* legs = nullptr);

// Merges one segment's predecessors into `cum`, walking back from `start` breadth-first until the
// walk meets `stop` or a node without predecessors, at most 255 nodes. Entries are appended, never
// compared. Returns a copy of the merged map.
PrevMap update_cum_prev(const std::string& stop, const std::string& start, PrevMap& cum,
                        const PrevMap& segment);

}  // namespace qv
