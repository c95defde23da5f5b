#pragma once

// Resolving every endpoint candidate of a path and keeping the best results. `headend_reads_first`
// and `record_limit` as for resolve_sid_structure.

#include <cstddef>
#include <optional>
#include <vector>

#include "calc/sid_structure.h"
#include "common/ints.h"
#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// The successful result of lowest metric (the first of equals) with its candidate and walked
// links; else the first failure; all absent or empty when there are no candidates.
struct SidDictChoice {
  std::optional<SidDict> sid_dict;
  std::optional<EndpointDict> endpoint;
  std::vector<LinkUsage> walked_links;
  bool operator==(const SidDictChoice&) const = default;
};

// Every successful result of the lowest metric, in candidate order; else the first failure alone;
// empty lists when there are no candidates. Element i of each list belongs to one candidate.
struct SidDictChoices {
  std::vector<SidDict> sid_dicts;
  std::vector<EndpointDict> endpoints;
  std::vector<std::vector<LinkUsage>> walked_links;
  bool operator==(const SidDictChoices&) const = default;
};

SidDictChoice get_sid_dict(const HeadendStruct* headend, i32 topology_id,
                           const std::vector<EndpointDict>& endpoints,
                           const TopologyDatabase& topologies, const CandidatePath* candidate_path,
                           SpfCacheTable& spf_cache, const DisjointGroupTable* disjoint_groups,
                           const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log,
                           bool debug, ConstrainedRunMemo* constrained_runs = nullptr,
                           bool headend_reads_first = false,
                           std::size_t record_limit = kPolicyRecordLimit);

SidDictChoices get_multiple_sid_dict(
    const HeadendStruct* headend, i32 topology_id, const std::vector<EndpointDict>& endpoints,
    const TopologyDatabase& topologies, const CandidatePath* candidate_path,
    SpfCacheTable& spf_cache, const DisjointGroupTable* disjoint_groups,
    const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log, bool debug,
    ConstrainedRunMemo* constrained_runs = nullptr, bool headend_reads_first = false,
    std::size_t record_limit = kPolicyRecordLimit);

}  // namespace qv
