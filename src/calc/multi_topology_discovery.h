#pragma once

// Cutting an explicit path that leaves the headend's topology into per-topology pieces.

#include <optional>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "common/ints.h"
#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

struct MultiTopologyPath {
  bool ok = false;
  std::vector<EpChunk> chunks;
  bool operator==(const MultiTopologyPath&) const = default;
};

// Walks the candidate path's explicit hops once, in list order, and cuts them into pieces, each
// inside one topology and one level or area class, or one BGP egress hop. Reads the stores only.
MultiTopologyPath discover_multi_topology_path(const HeadendStruct& headend, i32 topology_id,
                                               const std::optional<std::string>& endpoint,
                                               const TopologyDatabase& topology_database,
                                               const EpeTopology& epe_database,
                                               const MultiTopologyNodes& multi_topology_nodes,
                                               const CandidatePath& candidate_path, LogSink& log,
                                               bool debug);

}  // namespace qv
