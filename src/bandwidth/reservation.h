#pragma once

// Admitting and reserving a policy's bandwidth on the links and egress peers of its path.

#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/path_chunk.h"
#include "topology/stores.h"

namespace qv {

struct Reservation {
  bool ok = false;
  std::vector<std::string> policies_to_kick;  // in the order found, repetitions kept
  bool operator==(const Reservation&) const = default;
};

// Admits the candidate path's bandwidth at its setup priority and reserves it at its hold
// priority on every resource of the path, in place.
Reservation reserve_bandwidth(const std::string& policy_name,
                              const std::optional<std::vector<PathChunk>>& path_chunks,
                              const std::optional<EndpointDict>& endpoint,
                              const CandidatePath& candidate_path, TopologyDatabase& topologies,
                              EpeTopology& epe_topology, LogSink& log, bool debug);

}  // namespace qv
