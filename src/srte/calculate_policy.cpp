#include "srte/calculate_policy.h"

namespace qv {

// Not calculated yet: every policy fails, takes no bandwidth and is left as stored.
PolicyCalculation calculate_policy(const std::string&, std::map<std::string, Policy>&,
                                   TopologyDatabase&, EpeTopology&,
                                   const std::map<std::string, std::vector<i32>>&, SpfCacheTable&,
                                   DisjointGroupTable&, MeshDisjointGroupTable&,
                                   const std::map<std::string, std::vector<SrPolicy>>&, Bus&,
                                   bool) {
  return {};
}

}  // namespace qv
