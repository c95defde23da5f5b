/*
 * Plain value types nest one inside the next: an IgpPrefix carries the fields that identify one
 * advertisement plus an optional IgpPrefixBgpLsAttributes, which in turn holds an optional metric,
 * two optional flag sets and an optional PrefixSid with its own PrefixFlags. Each type's defaulted
 * operator== compares member by member, so an absent optional never equals one holding false or 0.
 * The QV_FIELDS lines at the end name every member of each type, in declaration order, for the
 * codec from json/codec.h.
 */
#pragma once

// One IP prefix as one IGP node advertises it, with its optional BGP-LS prefix attributes.

#include <optional>
#include <string>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

struct IgpFlags {
  bool isis_down = false;
  bool ospf_no_unicast = false;
  bool ospf_local_address = false;
  bool ospf_propagate_nssa = false;
  bool operator==(const IgpFlags&) const = default;
};

// node and readvertisement are IS-IS flags, mapping_server an OSPF flag: absent when not sent.
struct PrefixFlags {
  std::optional<bool> node;
  std::optional<bool> readvertisement;
  std::optional<bool> mapping_server;
  bool nophp = false;
  bool expnull = false;
  bool value = false;
  bool local = false;
  bool operator==(const PrefixFlags&) const = default;
};

struct PrefixSid {
  i32 algorithm = 0;
  i32 prefix_sid = 0;  // index into the SRGB
  PrefixFlags prefix_flags;
  bool operator==(const PrefixSid&) const = default;
};

struct PrefixAttributeFlags {
  bool node = false;
  // node always has a value, false by default, while these three are optional, so only they can
  // tell a flag that was not sent from one sent as false.
  std::optional<bool> attach;
  std::optional<bool> readvertisement;
  std::optional<bool> external_prefix;
  bool operator==(const PrefixAttributeFlags&) const = default;
};

struct IgpPrefixBgpLsAttributes {
  std::optional<i32> igp_prefix_metric;
  std::optional<IgpFlags> igp_flags;
  std::optional<PrefixSid> prefix_sid;
  std::optional<PrefixAttributeFlags> prefix_attribute_flags;
  bool operator==(const IgpPrefixBgpLsAttributes&) const = default;
};

struct IgpPrefix {
  std::string route_key;
  i32 identifier = 0;
  i32 protocol_id = 0;
  i32 autonomous_system = 0;
  std::string igp_router_id;
  std::string prefix;  // lookups use the table key instead
  std::optional<i32> multi_topology_id;
  std::optional<i32> ospf_route_type;
  std::optional<std::string> ospf_area_id;
  std::optional<IgpPrefixBgpLsAttributes> bgp_ls_attributes;
  bool operator==(const IgpPrefix&) const = default;
};

}  // namespace qv

// A member added to one of the structs above but left out of its QV_FIELDS line is still compared
// by operator== but is not named to the codec.
QV_FIELDS(qv::IgpFlags, QV_F(isis_down), QV_F(ospf_no_unicast), QV_F(ospf_local_address),
          QV_F(ospf_propagate_nssa));
QV_FIELDS(qv::PrefixFlags, QV_F(node), QV_F(readvertisement), QV_F(mapping_server), QV_F(nophp),
          QV_F(expnull), QV_F(value), QV_F(local));
QV_FIELDS(qv::PrefixSid, QV_F(algorithm), QV_F(prefix_sid), QV_F(prefix_flags));
QV_FIELDS(qv::PrefixAttributeFlags, QV_F(node), QV_F(attach), QV_F(readvertisement),
          QV_F(external_prefix));
QV_FIELDS(qv::IgpPrefixBgpLsAttributes, QV_F(igp_prefix_metric), QV_F(igp_flags), QV_F(prefix_sid),
          QV_F(prefix_attribute_flags));
QV_FIELDS(qv::IgpPrefix, QV_F(route_key), QV_F(identifier), QV_F(protocol_id),
          QV_F(autonomous_system), QV_F(igp_router_id), QV_F(prefix), QV_F(multi_topology_id),
          QV_F(ospf_route_type), QV_F(ospf_area_id), QV_F(bgp_ls_attributes));
