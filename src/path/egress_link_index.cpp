/*
 * Builds the egress index in one pass over the BGP-LS links and BGP-LU routes, storing pointers
 * into the store rather than copies. Each key's list grows in the order the loops visit the store,
 * which keeps the scan order the lookups promise.
 */
#include "path/egress_link_index.h"

#include "path/topology_index.h"

namespace qv {

EgressLinkIndex build_egress_link_index(const EpeTopology& epe) {
  EgressLinkIndex index;
  for (const auto& [router, links] : epe.ls_links) {
    for (const BgpLsLink& l : links) {
      if (l.ipv4_neighbor_address) {
        // A link with both neighbour addresses is entered under each family.
        index.ls_by_ipv4_neighbor[*l.ipv4_neighbor_address].push_back({&router, &l});
      }
      if (l.ipv6_neighbor_address) {
        index.ls_by_ipv6_neighbor[*l.ipv6_neighbor_address].push_back({&router, &l});
      }
    }
  }
  for (const auto& [router, routes] : epe.lu_links) {
    for (const BgpLuLink& r : routes) index.lu_by_prefix[r.prefix].push_back({&router, &r});
  }
  return index;
}

const EgressLinkIndex* active_egress_link_index(const EpeTopology& epe) {
  // With no cache alive there is no index to return, and callers fall back to scanning.
  TopologyIndexCache* cache = TopologyIndexCache::active();
  return cache ? &cache->egress(epe) : nullptr;
}

}  // namespace qv
