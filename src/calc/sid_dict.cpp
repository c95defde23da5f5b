#include "calc/sid_dict.h"

namespace qv {

// Not built yet.
SidDictChoice get_sid_dict(const HeadendStruct*, i32, const std::vector<EndpointDict>&,
                           const TopologyDatabase&, const CandidatePath*, SpfCacheTable&,
                           const DisjointGroupTable*, const MeshDisjointGroupTable*, LogSink&,
                           bool) {
  return {};
}

SidDictChoices get_multiple_sid_dict(const HeadendStruct*, i32, const std::vector<EndpointDict>&,
                                     const TopologyDatabase&, const CandidatePath*, SpfCacheTable&,
                                     const DisjointGroupTable*, const MeshDisjointGroupTable*,
                                     LogSink&, bool) {
  return {};
}

}  // namespace qv
