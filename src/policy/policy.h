/*
 * Policy is a plain record that the calculations read and fill in place; calculate_policy writes
 * its result back into the policy map under the policy's name. The mesh_template_name member alone
 * decides whether the UpdatePolicy record calls the policy "mesh" or "normal". Equality is the
 * defaulted member-by-member comparison, and the QV_FIELDS list after the namespace names the
 * members the JSON codec handles.
 */
#pragma once

// One SR-TE, RSVP-TE or EPE-only policy: its configuration as received and the results the
// calculations write into it. Five fields are required, the other 40 optional.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/path_chunk.h"
#include "policy/sid_list.h"

namespace qv {

struct Policy {
  bool valid_config = false;
  bool success = false;
  // Present, whatever its text, makes policy_kind report "mesh"; absent makes it "normal".
  std::optional<std::string> mesh_template_name;
  std::string invalid_config_reason;
  std::string last_config_update_time;
  bool shutdown = false;
  // Optional flags: an absent value and an explicit false are distinct values and make two
  // policies compare unequal.
  std::optional<bool> rsvp_te;
  std::optional<bool> epe_only;
  std::optional<std::string> description;
  std::optional<i32> policy_index;
  std::optional<i32> srte_distinguisher;
  std::optional<i64> bandwidth;
  std::optional<std::string> bandwidth_type;
  std::optional<i64> minimum_bandwidth;
  std::optional<i64> maximum_bandwidth;
  std::optional<i64> aggregate_metric;
  std::optional<i32> binding_sid;
  std::optional<std::string> route_key;
  std::optional<i32> setup_priority;
  std::optional<i32> hold_priority;
  std::optional<i32> configured_setup_priority;
  std::optional<i32> configured_hold_priority;
  std::optional<std::string> reason_failed;
  // Kept as text, not as a number.
  std::optional<std::string> calculation_time_ms;
  std::optional<std::string> last_recalc_time;
  std::optional<std::string> headend;
  std::optional<i32> topology_id;
  std::optional<std::string> endpoint;
  std::optional<i64> color;
  std::optional<std::string> service_loopback;
  std::optional<std::string> enlp;
  std::optional<i32> msd;
  std::optional<std::vector<std::string>> topologies;
  std::optional<std::string> install_peer;
  std::optional<std::string> install_protocol;
  std::optional<std::string> install_peer_group_name;
  std::optional<std::string> install_type;
  // Each peer is a string-to-string map, so any numeric value arrives as text.
  std::optional<std::vector<std::map<std::string, std::string>>> install_peer_list;
  std::optional<std::vector<SidList>> sid_lists;
  std::optional<std::vector<std::string>> rsvp_ero;
  std::optional<std::vector<CandidatePath>> candidate_paths;
  // Each chunk has epe_topology true for an egress hop, whose epe_endpoint names the egress link
  // or labeled-unicast route.
  std::optional<std::vector<PathChunk>> path_chunks;
  std::optional<EndpointDict> endpoint_dict;
  std::optional<std::string> lu_next_hop;
  std::optional<std::string> active_endpoint_override;
  // Compares all 45 members, including the results written by the calculations, so two policies
  // with the same configuration but different results are unequal.
  bool operator==(const Policy&) const = default;
};

}  // namespace qv

// Names every member, in declaration order; a member added to the struct belongs here too.
QV_FIELDS(qv::Policy, QV_F(valid_config), QV_F(success), QV_F(mesh_template_name),
          QV_F(invalid_config_reason), QV_F(last_config_update_time), QV_F(shutdown), QV_F(rsvp_te),
          QV_F(epe_only), QV_F(description), QV_F(policy_index), QV_F(srte_distinguisher),
          QV_F(bandwidth), QV_F(bandwidth_type), QV_F(minimum_bandwidth), QV_F(maximum_bandwidth),
          QV_F(aggregate_metric), QV_F(binding_sid), QV_F(route_key), QV_F(setup_priority),
          QV_F(hold_priority), QV_F(configured_setup_priority), QV_F(configured_hold_priority),
          QV_F(reason_failed), QV_F(calculation_time_ms), QV_F(last_recalc_time), QV_F(headend),
          QV_F(topology_id), QV_F(endpoint), QV_F(color), QV_F(service_loopback), QV_F(enlp),
          QV_F(msd), QV_F(topologies), QV_F(install_peer), QV_F(install_protocol),
          QV_F(install_peer_group_name), QV_F(install_type), QV_F(install_peer_list),
          QV_F(sid_lists), QV_F(rsvp_ero), QV_F(candidate_paths), QV_F(path_chunks),
          QV_F(endpoint_dict), QV_F(lu_next_hop), QV_F(active_endpoint_override));
