#pragma once

// A mesh template: the configuration from which one SR-TE policy per ordered node pair of a
// topology is generated. Read from AddTemplate payloads only; a copy is the deep copy.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"
#include "mesh/access_list.h"
#include "policy/candidate_path.h"

namespace qv {

struct MeshTemplate {
  bool valid_config = false;
  std::string invalid_config_reason;
  std::string last_config_update_time;
  bool shutdown = false;
  std::optional<std::string> description;
  std::optional<i32> srte_distinguisher;
  std::optional<i32> setup_priority;
  std::optional<i32> hold_priority;
  std::optional<std::vector<AccessList>> ipv4_access_list;  // absent allows all, empty none
  std::optional<std::vector<AccessList>> ipv6_access_list;
  std::optional<i32> topology_id;
  std::optional<i64> color;
  std::optional<std::string> install_protocol;
  std::optional<std::string> install_peer_group_name;
  std::optional<std::string> install_type;
  std::optional<std::vector<std::map<std::string, std::string>>> install_peer_list;
  std::optional<std::vector<CandidatePath>> candidate_paths;
  bool operator==(const MeshTemplate&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::MeshTemplate, QV_F(valid_config), QV_F(invalid_config_reason),
          QV_F(last_config_update_time), QV_F(shutdown), QV_F(description),
          QV_F(srte_distinguisher), QV_F(setup_priority), QV_F(hold_priority),
          QV_F(ipv4_access_list), QV_F(ipv6_access_list), QV_F(topology_id), QV_F(color),
          QV_F(install_protocol), QV_F(install_peer_group_name), QV_F(install_type),
          QV_F(install_peer_list), QV_F(candidate_paths));
