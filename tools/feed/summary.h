#pragma once
// What the engine answered, folded from its UpdatePolicy, UpdateBandwidth and PolicyRecalcStats
// records, and the short report the converter prints of it.
#include <map>
#include <string>
#include <vector>

#include "common/ints.h"
#include "feed/broker.h"
#include "policy/policy.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"

namespace qv::feed {

struct EngineOutput {
  std::map<std::string, Policy> policies;                          // latest update per name
  std::map<std::string, std::string> kinds;                        // "normal" or "mesh" per name
  std::map<std::string, std::vector<IgpLink>> links;               // "topology/protocol/node"
  std::map<std::string, std::vector<ConfiguredEgressPeer>> peers;  // egress router id
  i32 runs = 0;
  i32 unreadable = 0;  // records that did not read as the engine writes them
};

// Folds one record in; records of other topics are ignored.
void take_record(EngineOutput& out, const BrokerRecord& record);

// Per policy kind: calculated, failed and the most frequent failure reasons; then the links with
// the largest share of their bandwidth reserved.
std::string summary_text(const EngineOutput& out, std::size_t busiest = 5);

}  // namespace qv::feed
