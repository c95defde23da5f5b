#include "calc/calculate_policy.h"

namespace qv {

// Not calculated yet: every policy fails, takes no bandwidth and is left as stored.
PolicyCalculation calculate_policy(const std::string&, std::map<std::string, Policy>&, CalcContext&,
                                   bool) {
  return {};
}

}  // namespace qv
