#include "bandwidth/release.h"

namespace qv {

// Nothing is reserved yet, so there is nothing to give back.
void kick_policy(const std::string&, const std::optional<std::vector<PathChunk>>&,
                 const std::optional<EndpointDict>&, const CandidatePath&, TopologyDatabase&,
                 EpeTopology&, LogSink&, bool) {}

void kick_policy_before_recalculation(const std::string&, const std::map<std::string, Policy>&,
                                      TopologyDatabase&, EpeTopology&, LogSink&, bool) {}

}  // namespace qv
