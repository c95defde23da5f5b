#pragma once

// One piece of a calculated path: an IGP piece within one topology and flooding domain, or one
// BGP egress hop.

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"
#include "policy/endpoint_dict.h"
#include "policy/next_hop_table.h"
#include "policy/sl_structure.h"
#include "topology/bgp_links.h"
#include "topology/spf_maps.h"

namespace qv {

// The egress link or labeled-unicast route of an egress hop. `endpoint_type` is "bgp_ls_ipv4",
// "bgp_ls_ipv6", "bgp_lu_ipv4" or "bgp_lu_ipv6"; the matching link is present, the other absent.
struct EpeEndpoint {
  std::string endpoint_type;
  std::optional<BgpLsLink> bgp_ls_link;
  std::optional<BgpLuLink> bgp_lu_link;
  bool operator==(const EpeEndpoint&) const = default;
};

struct PathChunk {
  bool epe_topology = false;  // true for an egress hop (protocol "bgp")
  i32 topology_id = 0;
  std::string protocol;
  std::optional<i32> mt_id;
  i32 metric = 0;
  std::vector<std::string> headend_list;
  NextHopTable nexthops;
  SlStructure sl_structure;
  EndpointDict endpoint_dict;
  std::optional<EpeEndpoint> epe_endpoint;
  bool operator==(const PathChunk&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::EpeEndpoint, QV_F(endpoint_type), QV_F(bgp_ls_link), QV_F(bgp_lu_link));
QV_FIELDS(qv::PathChunk, QV_F(epe_topology), QV_F(topology_id), QV_F(protocol), QV_F(mt_id),
          QV_F(metric), QV_F(headend_list), QV_F(nexthops), QV_F(sl_structure), QV_F(endpoint_dict),
          QV_F(epe_endpoint));
