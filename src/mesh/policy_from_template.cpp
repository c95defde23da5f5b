/*
 * Builds one policy of a mesh template for a headend and an endpoint. The name is formed first and
 * is the key under which id_manager returns or allocates the index. That index then sets both
 * policy_index and the SR-TE distinguisher, and everything else is copied from the template.
 */
#include "mesh/policy_from_template.h"

#include <optional>

#include "common/log_sink.h"

namespace qv {

namespace {

// Computed in 32 bits and read as signed: the template value's low 8 bits become the top byte.
i32 distinguisher(std::optional<i32> template_value, std::optional<i32> index) {
  // A missing index, as when the manager's range is full, gives 1 even when the template sets a
  // value.
  if (!template_value || !index) return 1;
  const u32 high = static_cast<u32>(*template_value) << 24;
  const u32 low = static_cast<u32>(*index) & 0xFFFFFFu;
  // Template 5 with index 7 gives 0x05000007. A template value of 200 sets the top bit, so the
  // result is negative.
  return static_cast<i32>(high | low);
}

}  // namespace

std::pair<std::string, Policy> generate_policy_from_template(std::string template_name,
                                                             std::string headend,
                                                             std::string endpoint,
                                                             const MeshTemplate& t,
                                                             PolicyIdManager& id_manager) {
  // Falls back to 0 only for a template without color, which the expansion never passes in.
  const i64 color = t.color.value_or(0);
  std::string name = fill("h{}_e{}_c{}", {headend, endpoint, std::to_string(color)});
  // A name met before gets its earlier index back, so expanding the template again keeps each
  // policy's index.
  const std::optional<i32> index = id_manager.get_policy_index(name);

  Policy p;
  p.valid_config = true;
  p.success = false;
  p.mesh_template_name = std::move(template_name);
  p.invalid_config_reason = "N/A";
  p.last_config_update_time = t.last_config_update_time;
  p.shutdown = false;
  p.description = t.description;
  p.policy_index = index;
  p.srte_distinguisher = distinguisher(t.srte_distinguisher, index);
  p.setup_priority = t.setup_priority;
  p.hold_priority = t.hold_priority;
  // The configured priorities start equal to the working ones.
  p.configured_setup_priority = t.setup_priority;
  p.configured_hold_priority = t.hold_priority;
  p.headend = std::move(headend);
  p.topology_id = t.topology_id;
  p.endpoint = std::move(endpoint);
  p.color = t.color;
  p.install_protocol = t.install_protocol;
  p.install_peer_group_name = t.install_peer_group_name;
  p.install_type = t.install_type;
  p.install_peer_list = t.install_peer_list;
  p.candidate_paths = t.candidate_paths;
  return {std::move(name), std::move(p)};
}

}  // namespace qv
