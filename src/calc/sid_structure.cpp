#include "calc/sid_structure.h"

namespace qv {

// Not built yet: every resolution fails.
SidResolution resolve_sid_structure(const HeadendStruct*, i32, const EndpointDict& endpoint,
                                    const TopologyDatabase&, const CandidatePath*, SpfCacheTable&,
                                    const DisjointGroupTable*, const MeshDisjointGroupTable*,
                                    LogSink&, bool) {
  SidResolution r;
  r.sid_dict.endpoint = endpoint.endpoint;
  r.sid_dict.error = "SPF failed";
  return r;
}

void suggest_anycast_sid(const std::vector<std::string>&, SlStructure&, const std::string&, i32,
                         const TopologyDatabase&, const std::string&) {}

}  // namespace qv
