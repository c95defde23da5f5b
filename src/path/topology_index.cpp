/*
 * Builds lookup indexes over a topology's prefix tables and router-id mappings, and caches them
 * per topology id. Each cache becomes the active one when constructed and hands that role back to
 * the cache it displaced when destroyed, so caches must end in reverse order of creation. Entries
 * are rebuilt lazily when they are missing or when the stored object address differs.
 */
#include "path/topology_index.h"

#include <algorithm>

namespace qv {

namespace {

// Top of the stack of live caches; each cache keeps the one it replaced in previous_.
TopologyIndexCache* g_active_cache = nullptr;

// A prefix with exactly one advertisement may become a node-SID candidate under that router id. A
// prefix with two or more becomes an anycast entry only if every advertisement passes the anycast
// test with the same SID. Example: SID 100 advertised by b, a and c is filed under a, with its
// originators kept as b, a, c.
PrefixTableIndex index_prefix_table(bool isis, const PrefixTable& table) {
  PrefixTableIndex index;
  for (const auto& [prefix, advertisements] : table) {
    const bool ipv6 = prefix_rules::is_ipv6_text(prefix);
    if (advertisements.size() == 1) {
      const IgpPrefix& p = advertisements.front();
      if (auto flags = prefix_rules::node_sid_flags(isis, p)) {
        index.node_sids[p.igp_router_id].push_back(
            IndexedNodeSid{prefix, flags->sid, p.multi_topology_id, flags->strength, ipv6});
      }
      continue;
    }
    if (advertisements.size() < 2) continue;
    std::optional<i32> shared;
    bool qualifies = true;
    for (const IgpPrefix& p : advertisements) {
      std::optional<i32> sid = prefix_rules::anycast_sid_flags(isis, p);
      if (!sid || (shared && *shared != *sid)) {
        qualifies = false;
        break;
      }
      shared = sid;
    }
    if (!qualifies) continue;
    IndexedAnycastSid entry{prefix, *shared, {}, ipv6};
    for (const IgpPrefix& p : advertisements) entry.originators.push_back(p.igp_router_id);
    std::string smallest = *std::min_element(entry.originators.begin(), entry.originators.end());
    index.anycast_sids[smallest].push_back(std::move(entry));
  }
  return index;
}

}  // namespace

TopologyIndex build_topology_index(const Topology& topology) {
  TopologyIndex index;
  index.isis = index_prefix_table(true, topology.isis_prefixes);
  index.ospf = index_prefix_table(false, topology.ospf_prefixes);
  // Ascending router ids: the first one mapped to a system id stays.
  for (const auto& [router_id, system_id] : topology.isis_rid_sysid_mappings) {
    index.router_id_by_system_id.emplace(system_id, router_id);
  }
  return index;
}

TopologyIndexCache::TopologyIndexCache() : previous_(g_active_cache) { g_active_cache = this; }

TopologyIndexCache::~TopologyIndexCache() { g_active_cache = previous_; }

const TopologyIndex& TopologyIndexCache::get(i32 topology_id, const Topology& topology) {
  auto it = entries_.find(topology_id);
  // The check compares object addresses. A re-created Topology at a new address is rebuilt, but a
  // changed one at the same address keeps its old index until it is invalidated.
  if (it == entries_.end() || it->second.topology != &topology) {
    Entry entry{&topology, build_topology_index(topology)};
    it = entries_.insert_or_assign(topology_id, std::move(entry)).first;
  }
  return it->second.index;
}

void TopologyIndexCache::invalidate(i32 topology_id) { entries_.erase(topology_id); }

void TopologyIndexCache::invalidate_all() {
  entries_.clear();
  invalidate_egress();
}

const EgressLinkIndex& TopologyIndexCache::egress(const EpeTopology& epe) {
  if (!egress_ || egress_store_ != &epe) {
    egress_ = build_egress_link_index(epe);
    egress_store_ = &epe;
  }
  return *egress_;
}

void TopologyIndexCache::invalidate_egress() {
  egress_.reset();
  egress_store_ = nullptr;
}

TopologyIndexCache* TopologyIndexCache::active() { return g_active_cache; }

}  // namespace qv
