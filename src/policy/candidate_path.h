/*
 * Holds one candidate path's settings and computed outcome as optional fields. They are compared
 * field by field, and read and written through the field list at the end.
 */
#pragma once

// One candidate path of a policy or mesh template: how the path is found, its constraints, and the
// outcome the calculations write back. Every field is optional.

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"
#include "policy/disjoint.h"

namespace qv {

struct CandidatePath {
  std::optional<bool> valid_config;
  // When this is absent, recorded disjoint usage is filed under the default association source,
  // yet such a path avoids no existing entries.
  std::optional<std::string> assoc_source;
  // Its presence sends disjoint recording to the mesh table, where entries of other templates with
  // the same headend and endpoint are reused or avoided.
  std::optional<std::string> mesh_template;
  std::optional<std::string> invalid_config_reason;
  std::optional<bool> success;
  std::optional<std::string> reason_failed;
  std::optional<bool> rsvp_te;
  std::optional<i64> path_preference;
  std::optional<i32> setup_priority;
  std::optional<i32> hold_priority;
  std::optional<std::string> metric;
  // Without it, no link usage is recorded for this path.
  std::optional<Disjoint> disjoint;
  std::optional<i32> multipath_limit;
  std::optional<i64> bandwidth;
  std::optional<std::string> bandwidth_type;
  std::optional<i64> minimum_bandwidth;
  std::optional<i64> nominal_bandwidth;
  std::optional<i64> maximum_bandwidth;
  std::optional<std::string> affinity_set_name;
  std::optional<std::string> include_constraint;
  std::optional<std::vector<std::string>> include_affinity_list;
  std::optional<std::string> include_affinity_value;
  std::optional<std::vector<std::string>> exclude_affinity_list;
  std::optional<std::string> exclude_affinity_value;
  std::optional<std::vector<i64>> include_srlg_list;
  std::optional<std::vector<i64>> exclude_srlg_list;
  std::optional<std::string> path_option;
  std::optional<std::string> explicit_path_name;
  std::optional<std::vector<ExplicitPathIndex>> explicit_path_indexes;
  std::optional<std::string> endpoint_override;
  std::optional<std::string> capacity_profile_name;
  // Defaulted equality compares every field, outcome fields included, so two paths with the same
  // settings but different results are unequal.
  bool operator==(const CandidatePath&) const = default;
};

}  // namespace qv

// Lists all 31 fields, in the same order as they are declared above.
QV_FIELDS(qv::CandidatePath, QV_F(valid_config), QV_F(assoc_source), QV_F(mesh_template),
          QV_F(invalid_config_reason), QV_F(success), QV_F(reason_failed), QV_F(rsvp_te),
          QV_F(path_preference), QV_F(setup_priority), QV_F(hold_priority), QV_F(metric),
          QV_F(disjoint), QV_F(multipath_limit), QV_F(bandwidth), QV_F(bandwidth_type),
          QV_F(minimum_bandwidth), QV_F(nominal_bandwidth), QV_F(maximum_bandwidth),
          QV_F(affinity_set_name), QV_F(include_constraint), QV_F(include_affinity_list),
          QV_F(include_affinity_value), QV_F(exclude_affinity_list), QV_F(exclude_affinity_value),
          QV_F(include_srlg_list), QV_F(exclude_srlg_list), QV_F(path_option),
          QV_F(explicit_path_name), QV_F(explicit_path_indexes), QV_F(endpoint_override),
          QV_F(capacity_profile_name));
