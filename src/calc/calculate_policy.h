#pragma once

// Entry point of the calculation of one policy, called by the recalculation run.

#include <map>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "policy/policy.h"

namespace qv {

// What one calculation tells the run: whether the policy succeeded, and the names of the
// policies whose bandwidth it took, in the order taken (repetitions kept).
struct PolicyCalculation {
  bool success = false;
  std::vector<std::string> kicked_policies;
  bool operator==(const PolicyCalculation&) const = default;
};

// Calculates the named policy and stores the result back into `policies` under its name. Never
// fails as a function: a failure is written into the policy and reported by `success`.
PolicyCalculation calculate_policy(const std::string& name, std::map<std::string, Policy>& policies,
                                   CalcContext& ctx, bool debug);

// The `topologies` of a calculated path: each chunk's topology id in chunk order, "epe" for a run
// of egress-peer chunks.
std::vector<std::string> policy_topologies(const std::vector<PathChunk>& chunks);

}  // namespace qv
