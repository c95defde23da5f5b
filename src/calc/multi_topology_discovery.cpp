#include "calc/multi_topology_discovery.h"

namespace qv {

// Not built yet: no path is cut into pieces.
MultiTopologyPath discover_multi_topology_path(const HeadendStruct&, i32,
                                               const std::optional<std::string>&,
                                               const TopologyDatabase&, const EpeTopology&,
                                               const MultiTopologyNodes&, const CandidatePath&,
                                               LogSink&, bool) {
  return {};
}

}  // namespace qv
