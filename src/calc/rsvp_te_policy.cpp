#include "calc/rsvp_te_policy.h"

namespace qv {

// Not calculated yet: the policy fails and takes no bandwidth.
PolicyCalculation calculate_rsvp_te_policy(const std::string&, std::map<std::string, Policy>&,
                                           CalcContext&, bool) {
  return {};
}

}  // namespace qv
