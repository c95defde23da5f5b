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
SpfResult process_explicit_path(const HeadendStruct& headend, const EndpointDict& endpoint,
                                i32 topology_id, const TopologyDatabase& topologies,
                                const CandidatePath* candidate_path);

// The same path in compact form over the view of the endpoint's flooding domain, writing the same
// lines: distance_of and preds_of (in order, with the view's links) hold what the maps hold, and
// distance_map() and prev_map() equal them. Null when the path fails, and when the maps hold what
// such a run cannot (the endpoint has no level; a predecessor node or link lies outside the
// view); `text`, when given, then receives the maps of process_explicit_path, made in the same
// pass (both null when the path fails). The run's printed_diagnostic says whether the search of
// one of its segments wrote a line.
std::shared_ptr<const SpfRun> explicit_path_run(const HeadendStruct& headend,
                                                const EndpointDict& endpoint, i32 topology_id,
                                                const TopologyDatabase& topologies,
                                                const CandidatePath* candidate_path,
                                                SpfResult* text = nullptr);

// One leg of a found explicit path: from a node the path stood at to a node its next hop (or its
// end) reached, over its own predecessors. A strict hop's leg is the link taken (and the LAN exit
// behind it); a loose hop's or the last segment's is the run the path took it from.
struct ExplicitLeg {
  std::string from;
  std::string to;
  i32 cost = 0;
  std::shared_ptr<const SpfRun> run;
  PrevMap strict;  // when there is no run
};

// The legs of the path, one stretch per hop that moves it and one for the last segment, in path
// order; a stretch's legs in the order the path took them. Absent when the path fails.
std::optional<std::vector<std::vector<ExplicitLeg>>> explicit_path_legs(
    const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
    const TopologyDatabase& topologies, const CandidatePath& candidate_path);

// Merges one segment's predecessors into `cum`, walking back from `start` breadth-first until the
// walk meets `stop` or a node without predecessors, at most 255 nodes. Entries are appended, never
// compared. Returns a copy of the merged map.
PrevMap update_cum_prev(const std::string& stop, const std::string& start, PrevMap& cum,
                        const PrevMap& segment);

}  // namespace qv
