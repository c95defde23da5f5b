#pragma once

// Reachability checks of endpoint resolution, shared between candidates. Resolving an address
// checks, for many candidates, whether an unconstrained run from the headend reaches them; each
// check would be a run of its own. A memo keeps one run per topology, source node, flooding domain
// and multi-topology id and answers every further check from it, exactly as
// check_if_shortest_path_possible would. It bypasses the SPF cache, so the cache's hit count is
// not touched.
//
// Constructing a memo makes it the one that endpoint resolution uses until it is destroyed (the
// previously active one, if any, comes back); without one, each resolution keeps its own. While a
// memo is alive the topology stores must not change, except the bandwidth state, which an
// unconstrained run does not read. Single-threaded.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "path/spf_domain.h"
#include "topology/stores.h"

namespace qv {

class ReachabilityMemo {
 public:
  ReachabilityMemo();
  ~ReachabilityMemo();
  ReachabilityMemo(const ReachabilityMemo&) = delete;
  ReachabilityMemo& operator=(const ReachabilityMemo&) = delete;

  // The answer of check_if_shortest_path_possible with the same arguments.
  bool check_if_shortest_path_possible(const std::string& a, const std::string& b,
                                       const std::string& protocol, const std::string& level,
                                       const std::string& af, std::optional<i32> mt_id,
                                       i32 topology_id, const TopologyDatabase& topologies);

  // Shortest-path runs made so far.
  u64 runs() const { return runs_; }

  static ReachabilityMemo* active();

 private:
  // The nodes one run reached, by index of its domain view; no view when nothing was computed.
  struct Reached {
    std::shared_ptr<const CompiledView> view;
    std::vector<bool> reached;
  };
  using Key = std::tuple<i32, const Topology*, SpfDomain, std::string, std::optional<i32>>;

  std::map<Key, Reached> results_;
  u64 runs_ = 0;
  ReachabilityMemo* previous_ = nullptr;
};

}  // namespace qv
