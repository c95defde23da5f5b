#pragma once

// The maps that shortest-path runs produce and hand on.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/ints.h"
#include "topology/igp_link.h"

namespace qv {

// Node id to cost from the run's source; kUnreachable for a node not reached.
using DistanceMap = std::map<std::string, i32>;

// Node id to its equal-cost predecessors: (predecessor node id, copy of the link from it).
using PrevMap = std::map<std::string, std::vector<std::pair<std::string, IgpLink>>>;

// Node id to (link route_key to the node that link leads to).
using NexthopMap = std::map<std::string, std::map<std::string, std::string>>;

}  // namespace qv
