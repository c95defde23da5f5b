/*
 * IgpLink carries the identity of an adjacency, its addresses per family, OSPF area data and an
 * optional IgpLinkBgpLsAttributes block. The engine keeps a link's bandwidth state partly in that
 * block (unreserved_bandwidth) and partly on the link itself (provisioned_policies).
 * write_unreserved changes the unreserved list by priority position and expects both the block and
 * the list to be present. Both structs compare member by member, so an absent value and a zero
 * differ.
 */
#pragma once

// One directed IGP adjacency with its BGP-LS attributes and the bandwidth state the engine keeps
// on it (unreserved_bandwidth and provisioned_policies).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"
#include "topology/adjacency_sid.h"

namespace qv {

struct IgpLinkBgpLsAttributes {
  std::optional<i32> msd_type;
  std::optional<i32> msd;
  std::optional<i32> lsattr_local_link_id;
  std::optional<i32> lsattr_remote_link_id;
  std::optional<std::string> ipv4_local_router_id;
  std::optional<std::string> ipv4_remote_router_id;
  std::optional<std::string> admin_group;
  std::optional<i64> max_link_bandwidth;
  // Like the other attributes, these stay absent when BGP-LS does not report them; an absent value
  // and a zero compare unequal.
  std::optional<i64> max_reservable_bandwidth;
  // Element p is the bandwidth still free at priority p (0 highest); may go below zero.
  std::optional<std::vector<i64>> unreserved_bandwidth;
  std::optional<i32> te_default_metric;
  std::optional<i32> igp_metric;
  // Plain adjacency SIDs; the LAN form below also names the neighbour router each SID leads to.
  std::optional<std::vector<AdjSid>> adj_sids;
  std::optional<std::vector<LanAdjSid>> lan_adj_sids;
  std::optional<std::vector<std::string>> extended_admin_group;
  std::optional<std::vector<i64>> srlg;
  bool operator==(const IgpLinkBgpLsAttributes&) const = default;
};

struct IgpLink {
  std::string route_key;
  i32 identifier = 0;
  i32 protocol_id = 0;
  i32 autonomous_system = 0;
  std::string igp_router_id;
  i32 remote_autonomous_system = 0;
  std::string remote_igp_router_id;
  // Absent and 0 are distinct values here.
  std::optional<i32> multi_topology_id;
  std::optional<std::string> ipv4_interface_address;
  std::optional<std::string> ipv4_neighbor_address;
  std::optional<std::string> ipv6_interface_address;
  std::optional<std::string> ipv6_neighbor_address;
  std::optional<i32> local_link_id;
  std::optional<i32> remote_link_id;
  std::optional<std::string> ospf_area_id;
  std::optional<std::string> ospf_dr_address;
  std::optional<std::string> remote_ospf_area_id;
  std::optional<std::string> remote_ospf_dr_address;
  // write_unreserved dereferences this block and its unreserved_bandwidth without a check, so both
  // must be present before any bandwidth write to the link.
  std::optional<IgpLinkBgpLsAttributes> bgp_ls_attributes;
  // Hold priority to the policies holding bandwidth here, in reservation order.
  std::optional<std::map<i32, std::vector<std::string>>> provisioned_policies;
  // Also compares provisioned_policies, so two reports of the same adjacency differ once either
  // holds reservations.
  bool operator==(const IgpLink&) const = default;
};

}  // namespace qv

// Names all 16 attribute members in declaration order; keep in step with the struct.
QV_FIELDS(qv::IgpLinkBgpLsAttributes, QV_F(msd_type), QV_F(msd), QV_F(lsattr_local_link_id),
          QV_F(lsattr_remote_link_id), QV_F(ipv4_local_router_id), QV_F(ipv4_remote_router_id),
          QV_F(admin_group), QV_F(max_link_bandwidth), QV_F(max_reservable_bandwidth),
          QV_F(unreserved_bandwidth), QV_F(te_default_metric), QV_F(igp_metric), QV_F(adj_sids),
          QV_F(lan_adj_sids), QV_F(extended_admin_group), QV_F(srlg));
// provisioned_policies is listed with the reported fields, so the engine's reservations travel
// with the link in its JSON form.
QV_FIELDS(qv::IgpLink, QV_F(route_key), QV_F(identifier), QV_F(protocol_id),
          QV_F(autonomous_system), QV_F(igp_router_id), QV_F(remote_autonomous_system),
          QV_F(remote_igp_router_id), QV_F(multi_topology_id), QV_F(ipv4_interface_address),
          QV_F(ipv4_neighbor_address), QV_F(ipv6_interface_address), QV_F(ipv6_neighbor_address),
          QV_F(local_link_id), QV_F(remote_link_id), QV_F(ospf_area_id), QV_F(ospf_dr_address),
          QV_F(remote_ospf_area_id), QV_F(remote_ospf_dr_address), QV_F(bgp_ls_attributes),
          QV_F(provisioned_policies));
