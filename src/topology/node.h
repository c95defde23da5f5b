/*
 * A Node holds the fields that identify one router or pseudonode plus an optional
 * NodeBgpLsAttributes, in which every member is optional, including the NodeFlags and
 * SrCapabilityFlags sets, whose own members are plain bools defaulting to false. Each type's
 * defaulted operator== compares member by member, and the QV_FIELDS lines at the end name every
 * member of each type for the codec.
 */
#pragma once

// One IGP node (router or pseudonode) with its optional BGP-LS node attributes.

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

struct NodeFlags {
  bool overload = false;
  bool attached = false;
  bool external = false;
  bool abr = false;
  bool router = false;
  bool v6 = false;
  bool operator==(const NodeFlags&) const = default;
};

struct SrCapabilityFlags {
  bool mpls_ipv4 = false;
  bool mpls_ipv6 = false;
  bool srv6 = false;
  bool operator==(const SrCapabilityFlags&) const = default;
};

struct NodeBgpLsAttributes {
  std::optional<i32> msd_type;
  std::optional<i32> msd;
  std::optional<NodeFlags> node_flags;
  std::optional<std::string> node_name;
  std::optional<std::string> isis_area_id;
  std::optional<std::string> ipv4_local_router_id;
  std::optional<i32> srgb_base;
  std::optional<i32> srgb_range;
  std::optional<SrCapabilityFlags> sr_capability_flags;
  // Optional around the vector, so an absent list and an empty list stay distinct and compare
  // unequal.
  std::optional<std::vector<i32>> sr_algorithm;
  std::optional<i32> srlb_base;
  std::optional<i32> srlb_range;
  bool operator==(const NodeBgpLsAttributes&) const = default;
};

struct Node {
  // Plain bool defaulting to false, so a record that never sets it reads as a router rather than a
  // pseudonode.
  bool pseudonode = false;
  std::string route_key;
  i32 identifier = 0;
  i32 protocol_id = 0;
  i32 autonomous_system = 0;
  std::string igp_router_id;
  std::optional<std::string> ospf_area_id;
  std::optional<std::string> ospf_dr_address;
  std::optional<NodeBgpLsAttributes> bgp_ls_attributes;
  bool operator==(const Node&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::NodeFlags, QV_F(overload), QV_F(attached), QV_F(external), QV_F(abr), QV_F(router),
          QV_F(v6));
QV_FIELDS(qv::SrCapabilityFlags, QV_F(mpls_ipv4), QV_F(mpls_ipv6), QV_F(srv6));
QV_FIELDS(qv::NodeBgpLsAttributes, QV_F(msd_type), QV_F(msd), QV_F(node_flags), QV_F(node_name),
          QV_F(isis_area_id), QV_F(ipv4_local_router_id), QV_F(srgb_base), QV_F(srgb_range),
          QV_F(sr_capability_flags), QV_F(sr_algorithm), QV_F(srlb_base), QV_F(srlb_range));
QV_FIELDS(qv::Node, QV_F(pseudonode), QV_F(route_key), QV_F(identifier), QV_F(protocol_id),
          QV_F(autonomous_system), QV_F(igp_router_id), QV_F(ospf_area_id), QV_F(ospf_dr_address),
          QV_F(bgp_ls_attributes));
