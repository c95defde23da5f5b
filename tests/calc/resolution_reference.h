#pragma once

// The SID-structure resolution as it stood before the integer rewrite, kept to prove that the
// rewrite gives the same outputs (resolution_differential_test.cpp). It links next to the built
// one and shares none of the code being rewritten.

#include <cstddef>
#include <string>
#include <vector>

#include "calc/sid_structure.h"

namespace qv::resolution_reference {

// As qv::resolve_sid_structure.
SidResolution reference_resolve_sid_structure(
    const HeadendStruct* headend, i32 topology_id, const EndpointDict& endpoint,
    const TopologyDatabase& topologies, const CandidatePath* candidate_path,
    SpfCacheTable& spf_cache, const DisjointGroupTable* disjoint_groups,
    const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log, bool debug,
    ConstrainedRunMemo* constrained_runs = nullptr, bool headend_reads_first = false,
    std::size_t record_limit = kPolicyRecordLimit);

// As qv::suggest_anycast_sid.
void reference_suggest_anycast_sid(const std::vector<std::string>& nodes, SlStructure& sl_structure,
                                   const std::string& protocol, i32 topology_id,
                                   const TopologyDatabase& topologies, const std::string& headend);

}  // namespace qv::resolution_reference
