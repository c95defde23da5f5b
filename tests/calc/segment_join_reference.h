#pragma once

// The segment-by-segment resolution of explicit paths as it stood before the legs were kept with
// the path: every leg walked again each time the path meets it, over the whole run its segment
// was taken from, and every running list copied onto each leg's lists. Kept to prove that the
// built one gives the same lists and structures (resolution_differential_test.cpp).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calc/segment_join.h"

namespace qv::segment_join_reference {

// One leg: a run's branches, or the text predecessors of a strict hop.
struct Leg {
  std::string from;
  std::string to;
  i32 cost = 0;
  std::shared_ptr<const SpfRun> run;
  PrevMap strict;
};

// As qv::resolve_per_segment with the record limit of the producer, over `legs` (stretches in
// path order); `too_large` is never set.
std::optional<JoinedPath> resolve_per_segment(const HeadendStruct& headend, i32 topology_id,
                                              const EndpointDict& endpoint,
                                              const TopologyDatabase& topologies,
                                              SpfCacheTable& spf_cache,
                                              const CandidatePath& candidate_path,
                                              const std::vector<std::vector<Leg>>& legs,
                                              bool headend_reads_first, LogSink& log);

}  // namespace qv::segment_join_reference
