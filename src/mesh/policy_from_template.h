#pragma once

// One policy of a mesh template, for one headend and one endpoint.

#include <string>
#include <utility>

#include "mesh/mesh_template.h"
#include "mesh/policy_id_manager.h"
#include "policy/policy.h"

namespace qv {

// The policy's name "h{headend}_e{endpoint}_c{color}" and the policy itself, ready to be
// calculated: valid, not shut down, not successful, carrying the template's name, settings and
// candidate paths. Its index comes from `id_manager` (asked exactly once, under the name); the
// SR-TE distinguisher is the template's value in the top 8 bits over the index's low 24 bits, or 1
// when either is missing. The template must carry a color; the expansion skips one without.
std::pair<std::string, Policy> generate_policy_from_template(std::string template_name,
                                                             std::string headend,
                                                             std::string endpoint,
                                                             const MeshTemplate& mesh_template,
                                                             PolicyIdManager& id_manager);

}  // namespace qv
