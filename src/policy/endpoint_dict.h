#pragma once

// One resolved endpoint candidate: an IGP node ("node") or a BGP egress peer ("egress_peer").

#include <optional>
#include <string>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

struct EndpointDict {
  std::string endpoint;  // node id of the target; egress node address for EPE-only endpoints
  std::optional<i32> prefix_sid;
  std::string af;
  std::string link_type;
  std::string protocol;
  std::optional<i32> topology_id;
  std::optional<std::string> level;
  std::optional<i32> mt_id;
  std::optional<std::string> egress_node;
  std::optional<std::string> egress_local_ip;
  std::optional<std::string> egress_peer;
  std::optional<i32> epe_label;
  bool operator==(const EndpointDict&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::EndpointDict, QV_F(endpoint), QV_F(prefix_sid), QV_F(af), QV_F(link_type),
          QV_F(protocol), QV_F(topology_id), QV_F(level), QV_F(mt_id), QV_F(egress_node),
          QV_F(egress_local_ip), QV_F(egress_peer), QV_F(epe_label));
