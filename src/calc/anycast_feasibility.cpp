/*
 * Checks level by level whether the equal-cost branches from a node can be steered by one anycast
 * SID. All steps of a level must be prefix SIDs whose readers share one SRGB, and their next SIDs
 * are collected in the order first seen. A single distinct next SID means the branches have met.
 * Otherwise the group needs an anycast SID that fits that SRGB, and the next level is built from
 * the SID-list steps of every member of the group.
 */
#include "calc/anycast_feasibility.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "calc/sid_ranges.h"
#include "path/node_attributes.h"
#include "path/sid_lookups.h"

namespace qv {

namespace {

constexpr int kLevelLimit = 255;

// A step with the node it leaves.
struct Step {
  const std::string* node;
  const SlStructureElement* element;
};

}  // namespace

bool check_anycast_feasibility(const std::vector<SlStructureElement>& elements,
                               const SlStructure& sl_structure, const std::string& protocol,
                               i32 topology_id, const TopologyDatabase& topologies,
                               const std::string& node, const std::string& headend) {
  std::vector<Step> level;
  // The first level is every step leaving `node`, all read from `node` itself.
  for (const SlStructureElement& el : elements) level.push_back({&node, &el});
  std::set<std::vector<std::string>> examined;

  // Each pass handles one level; reaching 255 passes gives up with false.
  for (int depth = 0; depth < kLevelLimit; ++depth) {
    std::optional<i32> base;
    std::optional<i32> range;
    std::string af = "ipv4";
    std::vector<std::string> sid_nodes;
    for (const Step& step : level) {
      const SlStructureElement& el = *step.element;
      if (el.sid_type != "prefix_sid") return false;
      const auto [b, r] =
          get_node_srgb(label_reader(*step.node, el, headend), protocol, topology_id, topologies);
      // A reader without a resolvable SRGB makes the whole check fail.
      if (!b || !r) return false;
      if (!base) {
        base = b;
        range = r;
      } else if (*b != *base || *r != *range) {
        return false;
      }
      // The address family of the last step in the level is the one used for the anycast lookup.
      af = el.af;
      if (std::find(sid_nodes.begin(), sid_nodes.end(), el.next_sid) == sid_nodes.end()) {
        sid_nodes.push_back(el.next_sid);
      }
    }
    // One distinct next SID means every branch now leads to the same node.
    if (sid_nodes.size() == 1) return true;
    const std::optional<PrefixSidSubObject> anycast =
        get_anycast_sid(sid_nodes, protocol, af, topology_id, topologies);
    if (!anycast) return false;
    // `base` and `range` are set whenever the level has a step, because the loop above would have
    // returned otherwise.
    if (!level.empty() && !fits_srgb(anycast->sid_value, *base, *range)) return false;
    // Steps leading back to a group already examined would never meet.
    if (!examined.insert(sid_nodes).second) return false;

    std::vector<Step> next;
    for (const std::string& s : sid_nodes) {
      auto own = sl_structure.find(s);
      // A group member with no steps of its own in the SID-list structure can't be followed, so
      // the check fails.
      if (own == sl_structure.end()) return false;
      // `own->first` is the map's key, so the step's node pointer stays valid across levels.
      for (const SlStructureElement& el : own->second) next.push_back({&own->first, &el});
    }
    level = std::move(next);
  }
  return false;
}

}  // namespace qv
