#pragma once

// The reservation point of a calculated candidate path: reserve, kick the preempted policies,
// or give back the own share on failure.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/path_chunk.h"
#include "policy/policy.h"
#include "topology/stores.h"

namespace qv {

// Reserves the candidate path's bandwidth for the named policy along the given path. On success
// every preempted policy gives back what it holds along its own stored path (`policies`), is kicked
// along this path and is appended to `kicked_policies`; on failure only the own share is released
// and nobody is kicked. A candidate path without a positive bandwidth reserves nothing and holds.
// `path_kind` is "dynamic" or "explicit" and `preference` the candidate path's preference text,
// both for the debug lines. Returns whether the reservation held; the caller fails the candidate
// path with "Unable to provision bandwidth" when it did not.
bool provision_bandwidth(const std::string& policy_name,
                         const std::map<std::string, Policy>& policies,
                         const std::optional<std::vector<PathChunk>>& path_chunks,
                         const std::optional<EndpointDict>& endpoint,
                         const CandidatePath& candidate_path, std::string_view path_kind,
                         std::string_view preference, TopologyDatabase& topologies,
                         EpeTopology& epe_topology, std::vector<std::string>& kicked_policies,
                         LogSink& log, bool debug);

}  // namespace qv
