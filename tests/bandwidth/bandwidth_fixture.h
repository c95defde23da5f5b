/*
 * Each builder fills only the fields a bandwidth test reads and leaves the rest at their defaults:
 * igp_chunk and egress_chunk make the two kinds of path chunk, cp makes the candidate path, and
 * bw_link and peer make the records that carry unreserved values. LineSink checks the category and
 * level of each line as it arrives and keeps the texts in order, so a test can compare the whole
 * debug output at once.
 */
#pragma once

// Builders for links, egress peers, paths and candidate paths with bandwidth, and a sink that
// keeps the debug lines.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log_sink.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/path_chunk.h"
#include "topology/stores.h"

namespace qv::bw_test {

using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;
using Values = std::vector<i64>;
using Listing = std::map<i32, std::vector<std::string>>;

// The topology id igp_chunk uses unless told otherwise; the admission test stores its link under
// the same id and expects "topology 1" in the log.
inline constexpr i32 kTopo = 1;

class LineSink : public LogSink {
 public:
  Lines lines;
  void log(std::string_view category, std::string_view level, std::string_view text) override {
    // A line of another category or level fails the test where it is logged but is still kept.
    EXPECT_EQ(category, "policy");
    EXPECT_EQ(level, "info");
    lines.emplace_back(text);
  }
};

inline CandidatePath cp(std::optional<i64> bandwidth, std::optional<i32> setup,
                        std::optional<i32> hold) {
  CandidatePath c;
  c.bandwidth = bandwidth;
  c.setup_priority = setup;
  c.hold_priority = hold;
  return c;
}

// A link with unreserved values (none: no list) and an optional listing.
inline IgpLink bw_link(const std::string& key, std::optional<Values> values,
                       std::optional<Listing> listing = std::nullopt) {
  IgpLink l;
  l.route_key = key;
  // The attributes are always created, so values_of can dereference them; only the unreserved list
  // inside may be absent.
  l.bgp_ls_attributes.emplace();
  l.bgp_ls_attributes->unreserved_bandwidth = std::move(values);
  l.provisioned_policies = std::move(listing);
  return l;
}

inline ConfiguredEgressPeer peer(const std::string& remote_ip, std::optional<Values> values,
                                 std::optional<i32> group = std::nullopt) {
  ConfiguredEgressPeer p;
  p.remote_ip = remote_ip;
  p.unreserved_bandwidth = std::move(values);
  p.bandwidth_group = group;
  return p;
}

// An IGP chunk from its head-ends with the given next-hop entries.
inline PathChunk igp_chunk(const std::string& protocol, std::vector<std::string> headends,
                           NexthopMap nexthops, std::optional<i32> mt_id = std::nullopt,
                           i32 topology_id = kTopo) {
  PathChunk c;
  c.topology_id = topology_id;
  c.protocol = protocol;
  c.mt_id = mt_id;
  c.headend_list = std::move(headends);
  c.nexthops = std::move(nexthops);
  return c;
}

// An egress hop of `router` towards a labeled-unicast peer address.
inline PathChunk egress_chunk(const std::string& router, const std::string& peer_address) {
  PathChunk c;
  c.epe_topology = true;
  c.protocol = "bgp";
  c.headend_list = {router};
  EpeEndpoint e;
  e.endpoint_type = "bgp_lu_ipv4";
  e.bgp_lu_link = BgpLuLink{"ipv4", peer_address, router, {16001}};
  c.epe_endpoint = std::move(e);
  return c;
}

inline EndpointDict egress_endpoint(const std::string& router, const std::string& peer_address) {
  EndpointDict e;
  e.endpoint = router;
  e.af = "ipv4";
  e.link_type = "egress_peer";
  e.protocol = "bgp";
  e.egress_node = router;
  e.egress_peer = peer_address;
  return e;
}

// Precondition: the link's attributes and its value list are both present, as bw_link gives when
// passed values.
inline const Values& values_of(const IgpLink& l) {
  return *l.bgp_ls_attributes->unreserved_bandwidth;
}

}  // namespace qv::bw_test
