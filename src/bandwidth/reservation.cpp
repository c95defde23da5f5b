#include "bandwidth/reservation.h"

namespace qv {

// Not built yet: every reservation succeeds and takes nothing.
Reservation reserve_bandwidth(const std::string&, const std::optional<std::vector<PathChunk>>&,
                              const std::optional<EndpointDict>&, const CandidatePath&,
                              TopologyDatabase&, EpeTopology&, LogSink&, bool) {
  return {true, {}};
}

}  // namespace qv
