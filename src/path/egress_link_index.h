#pragma once

// The egress links of the egress-peer store by the address they lead to: BGP-LS links by
// neighbour address (per address family) and labeled-unicast routes by prefix. An EPE-only
// calculation asks for one peer address; without the index it would scan every router's links.
// Each answer lists the links in the order a scan of the store finds them: ascending router id,
// then list order.

#include <string>
#include <unordered_map>
#include <vector>

#include "common/ints.h"
#include "topology/stores.h"

namespace qv {

// One link or route of the store with its router's key, both owned by the store: valid while the
// store keeps its entries.
template <class Link>
struct EgressRef {
  const std::string* router = nullptr;
  const Link* link = nullptr;
};

template <class Link>
using EgressRefMap = std::unordered_map<std::string, std::vector<EgressRef<Link>>>;

struct EgressLinkIndex {
  EgressRefMap<BgpLsLink> ls_by_ipv4_neighbor;
  EgressRefMap<BgpLsLink> ls_by_ipv6_neighbor;
  EgressRefMap<BgpLuLink> lu_by_prefix;
};

EgressLinkIndex build_egress_link_index(const EpeTopology& epe);

// The refs under `key`, empty when there are none.
template <class Link>
const std::vector<EgressRef<Link>>& egress_refs(const EgressRefMap<Link>& map,
                                                const std::string& key) {
  static const std::vector<EgressRef<Link>> kNone;
  auto it = map.find(key);
  return it == map.end() ? kNone : it->second;
}

// The index the lookups use: the active TopologyIndexCache's index of this store, or null when
// no cache is alive (the lookups then scan).
const EgressLinkIndex* active_egress_link_index(const EpeTopology& epe);

}  // namespace qv
