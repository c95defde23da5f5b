#include "calc/anycast_feasibility.h"

namespace qv {

// Not built yet.
bool check_anycast_feasibility(const std::vector<SlStructureElement>&, const SlStructure&,
                               const std::string&, i32, const TopologyDatabase&, const std::string&,
                               const std::string&) {
  return false;
}

}  // namespace qv
