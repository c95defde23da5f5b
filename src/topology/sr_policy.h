/*
 * SrPolicy carries the fields that identify one candidate path and an optional
 * SrPolicyBgpLsAttributes whose single member, also optional, is the sampled rate; under the
 * defaulted operator== an absent attribute set differs from one present without a rate.
 */
#pragma once

// The sampled state of one SR policy candidate path, the source of auto-bandwidth.

#include <optional>
#include <string>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

struct SrPolicyBgpLsAttributes {
  // Held in 64 bits: a 32-bit signed value would stop just above 2.1 billion bits per second.
  std::optional<i64> bandwidth_rate_bps;
  bool operator==(const SrPolicyBgpLsAttributes&) const = default;
};

struct SrPolicy {
  std::string route_key;
  i32 protocol_id = 0;
  i32 autonomous_system = 0;
  std::string bgp_router_id;
  std::optional<std::string> ipv4_te_router_id;
  std::optional<std::string> ipv6_te_router_id;
  i32 protocol_origin = 0;
  std::string sr_policy_endpoint;
  i64 sr_policy_color = 0;
  i32 originator_asn = 0;
  std::string sr_policy_originator;
  i32 discriminator = 0;
  std::optional<SrPolicyBgpLsAttributes> bgp_ls_attributes;
  bool operator==(const SrPolicy&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::SrPolicyBgpLsAttributes, QV_F(bandwidth_rate_bps));
QV_FIELDS(qv::SrPolicy, QV_F(route_key), QV_F(protocol_id), QV_F(autonomous_system),
          QV_F(bgp_router_id), QV_F(ipv4_te_router_id), QV_F(ipv6_te_router_id),
          QV_F(protocol_origin), QV_F(sr_policy_endpoint), QV_F(sr_policy_color),
          QV_F(originator_asn), QV_F(sr_policy_originator), QV_F(discriminator),
          QV_F(bgp_ls_attributes));
