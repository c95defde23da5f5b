#pragma once

// Indexes over the tables that some lookups would otherwise scan whole on every call: the prefix
// tables (prefix SIDs by originating node, anycast SIDs by originator) and the router-id to
// system-id mappings (reversed). An index is built from one topology state and answers exactly as
// the scan of that state in ascending key order does.
//
// The lookups use an index only while a TopologyIndexCache is alive; without one they scan. The
// owner of the cache must invalidate a topology's entry whenever that topology changes, which is
// why only the engine, whose route handler sees every change, keeps one.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "path/egress_link_index.h"
#include "path/prefix_sid_rules.h"
#include "topology/stores.h"

namespace qv {

// A prefix that passes the node-SID tests, advertised by a single node.
struct IndexedNodeSid {
  std::string prefix;
  i32 sid = 0;
  std::optional<i32> multi_topology_id;
  prefix_rules::Strength strength = prefix_rules::Strength::kWeak;
  bool ipv6 = false;
};

// A prefix advertised by two or more nodes, each passing the anycast tests, all with one SID.
struct IndexedAnycastSid {
  std::string prefix;
  i32 sid = 0;
  std::vector<std::string> originators;  // as listed, one per advertisement
  bool ipv6 = false;
};

struct PrefixTableIndex {
  // Originating node id to its candidates, in ascending prefix order.
  std::map<std::string, std::vector<IndexedNodeSid>> node_sids;
  // Smallest originator id to the shared prefixes, in ascending prefix order.
  std::map<std::string, std::vector<IndexedAnycastSid>> anycast_sids;
};

struct TopologyIndex {
  PrefixTableIndex isis;  // over isis_prefixes, with IS-IS flag rules
  PrefixTableIndex ospf;  // over ospf_prefixes, with OSPF flag rules
  // System id to the smallest router id mapped to it.
  std::map<std::string, std::string> router_id_by_system_id;
};

TopologyIndex build_topology_index(const Topology& topology);

// Lazily built indexes, one per topology id. Single-threaded. Constructing one makes it the
// cache the lookups use until it is destroyed (the previously active one, if any, comes back).
class TopologyIndexCache {
 public:
  TopologyIndexCache();
  ~TopologyIndexCache();
  TopologyIndexCache(const TopologyIndexCache&) = delete;
  TopologyIndexCache& operator=(const TopologyIndexCache&) = delete;

  // The index of this topology state, built on first use. A different Topology object under the
  // same id (a store that was dropped and re-created) gets a fresh index.
  const TopologyIndex& get(i32 topology_id, const Topology& topology);

  // Drops the index of one topology; call after any change to that topology.
  void invalidate(i32 topology_id);
  // Drops every index; call when the whole topology database is emptied or replaced.
  void invalidate_all();

  // The egress-link index of this egress-peer store, built on first use; a different store object
  // gets a fresh one. Call invalidate_egress after any change to the store's links or routes.
  const EgressLinkIndex& egress(const EpeTopology& epe);
  void invalidate_egress();

  // The cache in force, or null when the lookups must scan.
  static TopologyIndexCache* active();

 private:
  struct Entry {
    const Topology* topology = nullptr;
    TopologyIndex index;
  };
  std::map<i32, Entry> entries_;
  const EpeTopology* egress_store_ = nullptr;
  std::optional<EgressLinkIndex> egress_;
  TopologyIndexCache* previous_ = nullptr;
};

}  // namespace qv
