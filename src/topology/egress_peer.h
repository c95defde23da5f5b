#pragma once

// A BGP egress peer as configured for an egress router, with its bandwidth state.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

struct ConfiguredEgressPeer {
  std::string remote_ip;
  std::optional<std::string> node_ipv4_address;
  std::optional<std::string> node_ipv6_address;
  std::optional<std::vector<std::string>> affinity_names;
  std::optional<i64> bandwidth;
  // Item p is the bandwidth still free at priority p (0 highest); may go below zero.
  std::optional<std::vector<i64>> unreserved_bandwidth;
  std::optional<i32> bandwidth_group;  // 0 is no group
  // Hold priority to the policies holding bandwidth on this peer.
  std::optional<std::map<i32, std::vector<std::string>>> provisioned_policies;
  bool operator==(const ConfiguredEgressPeer&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::ConfiguredEgressPeer, QV_F(remote_ip), QV_F(node_ipv4_address),
          QV_F(node_ipv6_address), QV_F(affinity_names), QV_F(bandwidth),
          QV_F(unreserved_bandwidth), QV_F(bandwidth_group), QV_F(provisioned_policies));
