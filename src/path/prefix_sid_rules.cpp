/*
 * Applies the prefix-SID flag tests of IS-IS or OSPF to one advertised prefix. The result is a
 * node SID with its strength, or an anycast SID. Both tests reject a prefix with no prefix SID or
 * with nophp or local set. IS-IS needs a present, clear readvertisement flag; OSPF needs a
 * present, clear mapping_server flag.
 */
#include "path/prefix_sid_rules.h"

namespace qv::prefix_rules {

std::optional<NodeSidFlags> node_sid_flags(bool isis, const IgpPrefix& prefix) {
  if (!prefix.bgp_ls_attributes || !prefix.bgp_ls_attributes->prefix_sid) return std::nullopt;
  const IgpPrefixBgpLsAttributes& attrs = *prefix.bgp_ls_attributes;
  const PrefixFlags& f = attrs.prefix_sid->prefix_flags;
  if (f.nophp || f.local) return std::nullopt;
  bool node = false;
  if (isis) {
    if (!f.readvertisement || *f.readvertisement || !f.node) return std::nullopt;
    node = *f.node;
  } else {
    // OSPF carries N in the prefix attribute flags.
    if (!f.mapping_server || *f.mapping_server || !attrs.prefix_attribute_flags) {
      return std::nullopt;
    }
    node = attrs.prefix_attribute_flags->node;
  }
  // Node and expnull both set or both clear give kReplace. Node alone gives kFinal, and expnull
  // alone gives kWeak.
  Strength strength = Strength::kReplace;
  if (node && !f.expnull) strength = Strength::kFinal;
  if (!node && f.expnull) strength = Strength::kWeak;
  return NodeSidFlags{attrs.prefix_sid->prefix_sid, strength};
}

std::optional<i32> anycast_sid_flags(bool isis, const IgpPrefix& prefix) {
  if (!prefix.bgp_ls_attributes || !prefix.bgp_ls_attributes->prefix_sid) return std::nullopt;
  const IgpPrefixBgpLsAttributes& attrs = *prefix.bgp_ls_attributes;
  const PrefixFlags& f = attrs.prefix_sid->prefix_flags;
  if (f.nophp || f.local) return std::nullopt;
  if (isis) {
    if (!f.readvertisement || *f.readvertisement) return std::nullopt;
    // IS-IS anycast needs a node flag that is present and clear. In OSPF, absent attribute flags
    // count as not node.
    if (!f.node || *f.node) return std::nullopt;
  } else {
    if (!f.mapping_server || *f.mapping_server) return std::nullopt;
    if (attrs.prefix_attribute_flags && attrs.prefix_attribute_flags->node) return std::nullopt;
  }
  return attrs.prefix_sid->prefix_sid;
}

}  // namespace qv::prefix_rules
