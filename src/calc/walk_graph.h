#pragma once

// The path a SID-structure walk reads, on integer node ids: each node's predecessors, which nodes
// have stored next hops, and whether a node's plain shortest path towards an anchor follows the
// stored next hops. A path of a shortest-path run reads the run's compiled view by index; an
// explicit path's text maps are interned once.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/sid_path.h"
#include "common/ints.h"
#include "path/next_hop_compare.h"
#include "policy/next_hop_table.h"
#include "topology/stores.h"

namespace qv {

// One predecessor: its node, the id of the link's route key among its node's links, the link.
struct WalkPred {
  u32 node;
  u32 key;
  const IgpLink* link;
};

class WalkGraph {
 public:
  static constexpr u32 kAbsent = 0xffffffffu;
  virtual ~WalkGraph() = default;

  virtual u32 node_count() const = 0;
  // kAbsent when the path does not hold the node.
  virtual u32 find(std::string_view id) const = 0;
  virtual std::string_view name(u32 node) const = 0;
  // The node's predecessors in list order, into `out`.
  virtual void preds(u32 node, std::vector<WalkPred>& out) const = 0;
  // Whether the node has stored next hops, and whether one of them leads to `next`.
  virtual bool has_next_hops(u32 node) const = 0;
  virtual bool leads_to(u32 node, u32 next) const = 0;
  // compare_spf_results from `node` towards `anchor` against the stored next hops; every call
  // looks the node's run up in the SPF cache as the specified comparison does.
  virtual bool compare(u32 node, u32 anchor) = 0;
  // The stored next hops as the policy keeps them.
  virtual NextHopTable stored_next_hops() const = 0;
  // While on, compare looks runs up without counting their hits; false when the graph cannot.
  virtual bool set_uncounted(bool on) {
    (void)on;
    return false;
  }
};

// What the comparisons need besides the path.
struct WalkContext {
  const HeadendStruct& headend;
  i32 topology_id;
  const EndpointDict& endpoint;
  const TopologyDatabase& topologies;
  SpfCacheTable& spf_cache;
};

// The graph of a resolved path (found).
std::unique_ptr<WalkGraph> make_walk_graph(const ResolvedPath& path, const WalkContext& context);

}  // namespace qv
