#pragma once

// Egress side of the network: BGP-LS egress links with their peer SIDs, and BGP labeled-unicast
// routes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

struct PeerFlags {
  bool value = false;
  bool local = false;
  bool backup = false;
  bool persistent = false;
  bool operator==(const PeerFlags&) const = default;
};

struct PeerSid {
  std::string peer_type;  // only "peer_node" serves as EPE label
  PeerFlags peer_flags;
  i32 peer_sid = 0;
  bool operator==(const PeerSid&) const = default;
};

struct BgpLsLinkBgpLsAttributes {
  std::optional<std::vector<PeerSid>> peer_sids;
  bool operator==(const BgpLsLinkBgpLsAttributes&) const = default;
};

struct BgpLsLink {
  std::string route_key;
  i32 protocol_id = 0;
  i32 autonomous_system = 0;
  std::string bgp_router_id;
  i32 remote_autonomous_system = 0;
  std::string remote_bgp_router_id;
  std::optional<std::string> ipv4_interface_address;
  std::optional<std::string> ipv4_neighbor_address;
  std::optional<std::string> ipv6_interface_address;
  std::optional<std::string> ipv6_neighbor_address;
  std::optional<BgpLsLinkBgpLsAttributes> bgp_ls_attributes;
  bool operator==(const BgpLsLink&) const = default;

  // The neighbour address for exactly "ipv4" or "ipv6"; null for any other word or when that
  // address is absent. Points into this link: a caller that keeps it copies it.
  const std::string* get_neighbor_ip(std::string_view af) const;
};

struct BgpLuLink {
  std::string address_family;
  std::string prefix;
  std::string bgp_router_id;
  std::vector<i32> label_stack;  // only a single label makes an egress peer
  bool operator==(const BgpLuLink&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::PeerFlags, QV_F(value), QV_F(local), QV_F(backup), QV_F(persistent));
QV_FIELDS(qv::PeerSid, QV_F(peer_type), QV_F(peer_flags), QV_F(peer_sid));
QV_FIELDS(qv::BgpLsLinkBgpLsAttributes, QV_F(peer_sids));
QV_FIELDS(qv::BgpLsLink, QV_F(route_key), QV_F(protocol_id), QV_F(autonomous_system),
          QV_F(bgp_router_id), QV_F(remote_autonomous_system), QV_F(remote_bgp_router_id),
          QV_F(ipv4_interface_address), QV_F(ipv4_neighbor_address), QV_F(ipv6_interface_address),
          QV_F(ipv6_neighbor_address), QV_F(bgp_ls_attributes));
QV_FIELDS(qv::BgpLuLink, QV_F(address_family), QV_F(prefix), QV_F(bgp_router_id),
          QV_F(label_stack));
