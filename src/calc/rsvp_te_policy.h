#pragma once

// Calculation of an RSVP-TE policy: a strict IPv4 explicit route with bandwidth.

#include <map>
#include <string>

#include "calc/calc_context.h"
#include "calc/calculate_policy.h"
#include "policy/policy.h"

namespace qv {

// Calculates the named RSVP-TE policy and writes its results into the stored policy; returns
// whether it succeeded and the names of the policies whose bandwidth it took. Uses no SPF cache.
PolicyCalculation calculate_rsvp_te_policy(const std::string& name,
                                           std::map<std::string, Policy>& policies,
                                           CalcContext& ctx, bool debug);

}  // namespace qv
