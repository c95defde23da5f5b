#include "mesh/mesh_expansion.h"

namespace qv {

// Not expanded yet: a template generates no policies.
std::map<std::string, Policy> generate_policies_from_mesh_template(const std::string&,
                                                                   const MeshTemplate&,
                                                                   const TopologyDatabase&,
                                                                   PolicyIdManager&, LogSink&,
                                                                   bool) {
  return {};
}

}  // namespace qv
