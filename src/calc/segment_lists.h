#pragma once

// Segment lists from a SID structure. Pure: no log lines, no topology reads.

#include <optional>
#include <string>
#include <vector>

#include "policy/sid_list.h"
#include "policy/working.h"

namespace qv {

// Every list of one SID per hop along every route from `current_node` to `endpoint`: grouped by
// first hop in ascending next-node order, then by continuation, then by alternative. One empty
// list when `current_node` is the endpoint. A route never enters a node already on it and never
// goes beyond 255 hops, so a cyclic structure ends.
std::vector<SidList> generate_segment_lists(const std::string& current_node,
                                            const std::string& endpoint,
                                            const std::optional<SidStructure>& sid_structure);

// Each distinct list once, at its first occurrence, in input order.
std::vector<SidList> eliminate_duplicate_sid_lists(std::vector<SidList> sid_lists);

}  // namespace qv
