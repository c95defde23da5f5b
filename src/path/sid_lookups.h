#pragma once

// Prefix, anycast and adjacency SIDs as the topology advertises them. Prefix SIDs are SRGB
// indexes (callers add the base); adjacency SIDs are labels. A topology id missing from the
// database answers absent.
//
// Where several prefixes could answer, the prefix table is taken in ascending prefix order. While
// a TopologyIndexCache is alive the prefix lookups answer from its index, with the same answers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ints.h"
#include "policy/sid_list.h"
#include "topology/stores.h"

namespace qv {

// The node's own prefix SID (first) and the advertising prefix's multi_topology_id (second).
// Protocol "isis" reads isis_prefixes, filtered by family when af is exactly "ipv4" or "ipv6";
// "ospf" reads ospf_prefixes unfiltered; any other word answers absent. The answer's `af` is the
// af argument as given. Of several candidates: the first with N set and E clear; else the last
// with N and E equal; else the first with N clear and E set.
std::optional<std::pair<PrefixSidSubObject, std::optional<i32>>> get_prefix_sid(
    const std::string& node_id, const std::string& protocol, const std::string& af, i32 topology_id,
    const TopologyDatabase& db);

// The SID of the first prefix advertised by exactly as many nodes as the group lists, each of
// them in the group, with equal SIDs and anycast flags. Absent for a group of fewer than two.
// "isis" reads isis_prefixes (family-filtered as above), any other word ospf_prefixes.
std::optional<PrefixSidSubObject> get_anycast_sid(const std::vector<std::string>& node_ids,
                                                  const std::string& protocol,
                                                  const std::string& af, i32 topology_id,
                                                  const TopologyDatabase& db);

// The adjacency SID of the node's first link with that route key: LAN or point-to-point, local
// (V and L set) or global (`global_sid`: V and L clear). "isis" reads isis_links, any other word
// ospf_links; af is not used for OSPF.
std::optional<AdjSidSubObject> get_adj_sid(const std::string& node_id, const std::string& protocol,
                                           const std::string& af,
                                           const std::optional<std::string>& link_route_key,
                                           bool lan, bool global_sid,
                                           const std::string& neighbor_id, i32 topology_id,
                                           const TopologyDatabase& db);

}  // namespace qv
