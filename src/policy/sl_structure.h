#pragma once

// One step of the segment-list structure: from a start node (the map key) towards `next_node`,
// carried by the prefix or adjacency SID of `next_sid`.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "policy/sid_list.h"

namespace qv {

struct SlStructureElement {
  std::string af;
  bool lan_segment = false;
  std::optional<std::string> link_route_key;  // "adj_sid" steps only
  std::string next_node;
  std::string next_sid;
  std::string sid_type;  // "prefix_sid" or "adj_sid"
  std::optional<PrefixSidSubObject> suggested_anycast_sid;
  bool operator==(const SlStructureElement&) const = default;
};

// Start node id to the steps that leave it.
using SlStructure = std::map<std::string, std::vector<SlStructureElement>>;

}  // namespace qv

QV_FIELDS(qv::SlStructureElement, QV_F(af), QV_F(lan_segment), QV_F(link_route_key),
          QV_F(next_node), QV_F(next_sid), QV_F(sid_type), QV_F(suggested_anycast_sid));
