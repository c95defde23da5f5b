#pragma once

// Segment-routing attributes of one node: MSD, SRGB and SRLB. A topology id missing from the
// database answers absent (both halves absent for the pairs).

#include <optional>
#include <string>
#include <utility>

#include "common/ints.h"
#include "topology/stores.h"

namespace qv {

// The node's msd from the one table the level word names ("l1"/"l2"/"l1_l2" with "isis",
// "area_0"/"area_non_0"/"abr" with any other protocol); no other table is tried.
std::optional<i32> get_node_msd(const std::string& node_id, const std::string& protocol,
                                i32 topology_id, const std::string& level,
                                const TopologyDatabase& db);

// (base, range). Read from isis_l2_nodes then isis_l1_nodes ("isis"), or ospf_area_0_nodes then
// ospf_area_non_0_nodes (any other word); the first table holding the node decides.
std::pair<std::optional<i32>, std::optional<i32>> get_node_srgb(const std::string& node_id,
                                                                const std::string& protocol,
                                                                i32 topology_id,
                                                                const TopologyDatabase& db);
std::pair<std::optional<i32>, std::optional<i32>> get_node_srlb(const std::string& node_id,
                                                                const std::string& protocol,
                                                                i32 topology_id,
                                                                const TopologyDatabase& db);

}  // namespace qv
