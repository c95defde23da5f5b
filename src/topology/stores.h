#pragma once

// In-memory stores of the topology records: one Topology per IGP topology id, the single
// EpeTopology, and the cached result of one unconstrained shortest-path run.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "topology/bgp_links.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"
#include "topology/igp_prefix.h"
#include "topology/node.h"
#include "topology/spf_maps.h"

namespace qv {

using NodeTable = std::map<std::string, Node>;
using LinkTable = std::map<std::string, std::vector<IgpLink>>;
using PrefixTable = std::map<std::string, std::vector<IgpPrefix>>;

// A value-initialised store is the empty one: Topology{}, EpeTopology{}, SpfCache{}.

// Each table is named by the database name of the route messages that fill it and keyed by the
// route key of the message that stored the entry.
struct Topology {
  NodeTable isis_l1_nodes;
  NodeTable isis_l2_nodes;
  NodeTable isis_l1_l2_nodes;
  LinkTable isis_links;
  std::map<std::string, std::string> isis_rid_sysid_mappings;  // router id to system id
  PrefixTable isis_prefixes;
  NodeTable ospf_area_0_nodes;
  NodeTable ospf_area_non_0_nodes;
  NodeTable ospf_abr_nodes;
  LinkTable ospf_links;
  PrefixTable ospf_prefixes;

  // True when no table holds an entry; an entry holding an empty list still counts.
  bool all_empty() const;
};

// The table of that database name, or null when the name is not a table of that kind.
NodeTable* node_table(Topology& topology, std::string_view database);
const NodeTable* node_table(const Topology& topology, std::string_view database);
LinkTable* link_table(Topology& topology, std::string_view database);
const LinkTable* link_table(const Topology& topology, std::string_view database);
PrefixTable* prefix_table(Topology& topology, std::string_view database);
const PrefixTable* prefix_table(const Topology& topology, std::string_view database);

// Keyed by egress router id.
struct EpeTopology {
  std::map<std::string, std::vector<ConfiguredEgressPeer>> configured_egress_nodes;
  std::map<std::string, std::vector<BgpLsLink>> ls_links;
  std::map<std::string, std::vector<BgpLuLink>> lu_links;
};

// The distances and predecessors of one shortest-path run in compact form (path/spf_run.h).
struct SpfRun;

// One unconstrained shortest-path result from one source node, reused within a run.
struct SpfCache {
  std::string protocol;  // "isis" or "ospf"
  std::string level;     // "l1", "l2", "area_0" or "area_non_0"
  // Distances and predecessors; every hit shares it instead of copying. Null in a new entry.
  std::shared_ptr<const SpfRun> run;
  u32 hits = 0;  // reuses since stored; wraps on overflow
  // Looked up without being read yet: the plain run (no multi-topology id) is made when a lookup
  // first reads it.
  bool deferred = false;
  // Free for the lookup observer (path/spf.h); 0 whenever the entry is stored anew.
  u32 observer_tag = 0;
};

// Topology id to its topology.
using TopologyDatabase = std::map<i32, Topology>;

// Topology id to (source node id to the cached run from it). Entries are added, never taken out
// one by one: the whole table is cleared. Its generation is new for every table, copy, move and
// clear, so an index of entry addresses kept with it (path/spf.h) knows when it is stale.
class SpfCacheTable : public std::map<i32, std::map<std::string, SpfCache>> {
 public:
  using Base = std::map<i32, std::map<std::string, SpfCache>>;
  SpfCacheTable() = default;
  SpfCacheTable(const SpfCacheTable& other) : Base(other) {}
  SpfCacheTable(SpfCacheTable&& other) noexcept : Base(std::move(other)) {
    other.generation_ = next_generation();
  }
  SpfCacheTable& operator=(const SpfCacheTable& other) {
    Base::operator=(other);
    generation_ = next_generation();
    return *this;
  }
  SpfCacheTable& operator=(SpfCacheTable&& other) noexcept {
    Base::operator=(std::move(other));
    generation_ = next_generation();
    other.generation_ = next_generation();
    return *this;
  }
  ~SpfCacheTable() = default;

  void clear() {
    Base::clear();
    generation_ = next_generation();
  }
  u64 generation() const { return generation_; }

 private:
  static u64 next_generation() {
    static std::atomic<u64> last{0};
    return ++last;
  }
  u64 generation_ = next_generation();
};

}  // namespace qv
