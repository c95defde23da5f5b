#pragma once

// Whether the equal-cost branches leaving one node can share an anycast SID at every level until
// they meet again. Reads only.

#include <string>
#include <vector>

#include "common/ints.h"
#include "policy/sl_structure.h"
#include "topology/stores.h"

namespace qv {

// `elements` are the steps of `node`. The SRGB that a level must agree on is that of the node
// reading its labels: each step's next node at `headend`, the step's own node anywhere else. False
// for an anycast index outside 0..range-1 or a label outside 0..1048575, on a group of SID nodes
// already examined, and beyond 255 levels.
bool check_anycast_feasibility(const std::vector<SlStructureElement>& elements,
                               const SlStructure& sl_structure, const std::string& protocol,
                               i32 topology_id, const TopologyDatabase& topologies,
                               const std::string& node, const std::string& headend);

}  // namespace qv
