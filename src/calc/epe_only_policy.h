#pragma once

// Calculation of an EPE-only policy: one egress-peer label.

#include <map>
#include <string>

#include "calc/calc_context.h"
#include "calc/calculate_policy.h"
#include "policy/policy.h"

namespace qv {

// Calculates the named EPE-only policy and writes its results into the stored policy; returns
// whether it succeeded and the names of the policies whose bandwidth it took.
PolicyCalculation calculate_epe_only_policy(const std::string& name,
                                            std::map<std::string, Policy>& policies,
                                            CalcContext& ctx, bool debug);

}  // namespace qv
