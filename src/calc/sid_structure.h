#pragma once

// From the path towards one endpoint candidate to the SL structure (where segments start and
// which kind of SID serves each) and the SID structure (the labels), as one SidDict.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "calc/record_limit.h"
#include "common/ints.h"
#include "common/log_sink.h"
#include "path/run_caches.h"
#include "policy/candidate_path.h"
#include "policy/disjoint_groups.h"
#include "policy/endpoint_dict.h"
#include "policy/sl_structure.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// A resolution records nothing itself: the caller records the walked links of the path it keeps
// (each with the node it was walked from).
// `walked_links` is filled only for a candidate path with `disjoint`, in walk order.
struct SidResolution {
  SidDict sid_dict;
  std::vector<LinkUsage> walked_links;
  bool operator==(const SidResolution&) const = default;
};

// Never fails as a call: a failed resolution is a SidDict with `success` false and the reason in
// `error`. Without a headend no path is found ("SPF failed"). The disjoint-group tables are only
// read (a dynamic path avoids what they hold). `headend_reads_first`: the headend reads the first
// label with its own SRGB (a later piece of a multi-topology path), not its first hop. Lists
// joined segment by segment that pass `record_limit` bytes are not kept (`lists_too_large`).
SidResolution resolve_sid_structure(
    const HeadendStruct* headend, i32 topology_id, const EndpointDict& endpoint,
    const TopologyDatabase& topologies, const CandidatePath* candidate_path,
    SpfCacheTable& spf_cache, const DisjointGroupTable* disjoint_groups,
    const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log, bool debug,
    ConstrainedRunMemo* constrained_runs = nullptr, bool headend_reads_first = false,
    std::size_t record_limit = kPolicyRecordLimit);

// Writes a shared anycast SID into the steps of `nodes` when their next SID nodes share one, then
// asks the same one level further down. The base of a label is that of the node that reads it:
// the step's next node at `headend`, the step's own node anywhere else.
void suggest_anycast_sid(const std::vector<std::string>& nodes, SlStructure& sl_structure,
                         const std::string& protocol, i32 topology_id,
                         const TopologyDatabase& topologies, const std::string& headend);

}  // namespace qv
