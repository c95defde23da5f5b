#pragma once

// Which advertised prefixes carry a node's prefix SID or a group's anycast SID, and which of
// several candidates a node's lookup answers. Shared by the table scans and by the indexes built
// over the prefix tables, so that both give the same answers.

#include <optional>
#include <string>
#include <string_view>

#include "common/ints.h"
#include "topology/igp_prefix.h"

namespace qv::prefix_rules {

inline bool is_ipv6_text(std::string_view text) { return text.find(':') != std::string_view::npos; }

// IS-IS prefix tables are filtered by family for exactly "ipv4" and "ipv6"; any other word keeps
// every prefix.
inline bool family_admits(std::string_view af, bool ipv6_prefix) {
  if (af == "ipv4") return !ipv6_prefix;
  if (af == "ipv6") return ipv6_prefix;
  return true;
}

// How a node-SID candidate competes with the others of the same node, by its N and E flags.
enum class Strength {
  kFinal,    // N set, E clear: answers at once
  kReplace,  // N and E equal: replaces the candidate held so far
  kWeak,     // N clear, E set: held only while nothing is held
};

struct NodeSidFlags {
  i32 sid = 0;
  Strength strength = Strength::kWeak;
};

// The SID index and strength when the prefix, as advertised by one node, passes the prefix-SID
// flag tests of its protocol (`isis` false: OSPF).
std::optional<NodeSidFlags> node_sid_flags(bool isis, const IgpPrefix& prefix);

// The SID index when the prefix passes the anycast flag tests of its protocol.
std::optional<i32> anycast_sid_flags(bool isis, const IgpPrefix& prefix);

// One node-SID candidate offered in ascending prefix order.
struct NodeSidCandidate {
  const std::string* prefix = nullptr;
  i32 sid = 0;
  std::optional<i32> multi_topology_id;
  Strength strength = Strength::kWeak;
};

// Keeps the candidate that the lookup answers; offer() returns true when the search may stop.
class NodeSidChoice {
 public:
  bool offer(const NodeSidCandidate& c) {
    switch (c.strength) {
      case Strength::kFinal:
        held_ = c;
        return true;
      case Strength::kReplace:
        held_ = c;
        return false;
      case Strength::kWeak:
        if (!held_) held_ = c;
        return false;
    }
    return false;
  }
  const std::optional<NodeSidCandidate>& held() const { return held_; }

 private:
  std::optional<NodeSidCandidate> held_;
};

}  // namespace qv::prefix_rules
