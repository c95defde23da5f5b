#pragma once

// After a successful SR-TE calculation: the labeled-unicast next hop (with the segment lists
// adapted to it) and the route key under which the installing systems know the policy.

#include <map>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "policy/policy.h"
#include "policy/sid_list.h"
#include "topology/stores.h"

namespace qv {

// The SIDs the first piece's headend may start a list with, kept from the successful candidate
// path: its SID-structure entry by next SID node, and SIDs that fit any next hop (the piece SID of
// an anycast first piece).
struct HeadendSids {
  std::map<std::string, std::vector<SidSubObject>> towards;
  std::vector<SidSubObject> any;
  bool operator==(const HeadendSids&) const = default;
};

// On the stored policy of a successful calculation that has `install_protocol` and `path_chunks`:
// for "labeled-unicast" the next hop first, then the key. Returns true when the policy keeps its
// success with a key; otherwise `success` is false with "Unable to find nexthop for LU policy"
// (key untouched) or "Unable to create route key" (key cleared).
bool resolve_route_key(const std::string& name, Policy& policy, const TopologyDatabase& topologies,
                       const HeadendSids& headend_sids, LogSink& log, bool debug);

}  // namespace qv
