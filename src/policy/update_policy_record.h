#pragma once

// The UpdatePolicy record of a policy: [name, kind, policy]. Below the engine, so that a
// calculation can tell whether the record it leaves can be published.

#include <string>
#include <string_view>

#include "policy/policy.h"

namespace qv {

// "mesh" for a policy generated from a template (its mesh_template_name is set), else "normal".
std::string_view policy_kind(const Policy& policy);

// [name, kind, policy]
std::string write_update_policy(std::string_view name, std::string_view kind, const Policy& policy);

}  // namespace qv
