#pragma once

// Writers of the messages the engine produces. Each returns the compact JSON text of one record
// value; records inside are written by the codec (all keys, absent values as null).

#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "engine/topics.h"
#include "policy/policy.h"
#include "policy/update_policy_record.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"

namespace qv {

// ["keepalive", second]
std::string write_keepalive(i64 second);

// [name, kind, {}]
std::string write_withdraw_policy(std::string_view name, std::string_view kind);

// [topology id, "isis" or "ospf", node id, links]
std::string write_update_bandwidth(i32 topology_id, std::string_view protocol,
                                   std::string_view node_id, const std::vector<IgpLink>& links);

// ["epe", "bgp", egress router id, peers]
std::string write_update_bandwidth(std::string_view router_id,
                                   const std::vector<ConfiguredEgressPeer>& peers);

// [successful, failed, local time text, elapsed ms, run number, SPF cache hits]
std::string write_recalc_stats(u64 successful, u64 failed, std::string_view local_time,
                               u64 elapsed_ms, i32 run_number, i32 spf_cache_hits);

// [category, level, text]
std::string write_log_line(std::string_view category, std::string_view level,
                           std::string_view text);

}  // namespace qv
