/*
 * Finds a link's adjacency SIDs and turns the first match into an answer with addresses; it also
 * reads a link's neighbour address, its SRLGs and those of its IS-IS companion link. Each SID
 * getter first rejects an unknown family word or a link without BGP-LS attributes. It then hands
 * the SID list to first_sid with a test on scope, family and, for LANs, the neighbour id. The
 * matching entry is built by p2p_sid or lan_sid, which put in the wildcard address where an
 * address is missing.
 */
#include "path/link_lookups.h"

#include <cstddef>
#include <string_view>

namespace qv {

namespace {

constexpr const char* kAnyIpv4 = "0.0.0.0";
constexpr const char* kAnyIpv6 = "::";
// An IS-IS LAN neighbour is named by system id and pseudonode octet, "xxxx.xxxx.xxxx.pp"; what
// follows (a selector or suffix) does not tell neighbours apart.
constexpr std::size_t kIsisNeighborIdLength = 14;

// Local SIDs have V and L set, global ones both clear; mixed entries are neither.
bool scope_matches(const AdjFlags& f, bool global_sid) {
  // V set with L clear, or the reverse, satisfies neither a global nor a local request.
  return global_sid ? (!f.value && !f.local) : (f.value && f.local);
}

// The IS-IS F flag: absent never matches.
bool family_matches(const AdjFlags& f, bool ipv6) { return f.af && *f.af == ipv6; }

const std::optional<std::string>& interface_address(const IgpLink& link, bool ipv6) {
  return ipv6 ? link.ipv6_interface_address : link.ipv4_interface_address;
}

const std::optional<std::string>& neighbor_address(const IgpLink& link, bool ipv6) {
  return ipv6 ? link.ipv6_neighbor_address : link.ipv4_neighbor_address;
}

// Family of an IS-IS request; absent for a word other than "ipv4" and "ipv6".
std::optional<bool> isis_family(const std::string& af) {
  if (af == "ipv4") return false;
  if (af == "ipv6") return true;
  return std::nullopt;
}

// Only the first accepted entry in list order counts; an absent list and a list with no match both
// give nullopt.
template <class Sid, class Accept, class Make>
std::optional<AdjSidSubObject> first_sid(const std::optional<std::vector<Sid>>& sids, Accept accept,
                                         Make make) {
  if (!sids) return std::nullopt;
  for (const Sid& sid : *sids) {
    if (accept(sid)) return make(sid);
  }
  return std::nullopt;
}

// Point-to-point addresses: both ends of the family or neither.
AdjSidSubObject p2p_sid(const IgpLink& link, bool ipv6, std::string af, i32 value) {
  const auto& local = interface_address(link, ipv6);
  const auto& remote = neighbor_address(link, ipv6);
  const char* any = ipv6 ? kAnyIpv6 : kAnyIpv4;
  // Both ends must be known: a known local address with no neighbour address still gives the
  // wildcard on both sides.
  if (local && remote) return AdjSidSubObject{std::move(af), value, *local, *remote};
  return AdjSidSubObject{std::move(af), value, any, any};
}

// LAN addresses: the local interface when known; the remote end is the LAN itself.
AdjSidSubObject lan_sid(const IgpLink& link, bool ipv6, std::string af, i32 value) {
  const auto& local = interface_address(link, ipv6);
  const char* any = ipv6 ? kAnyIpv6 : kAnyIpv4;
  // The remote address is always the wildcard; the local one falls back to it when missing.
  return AdjSidSubObject{std::move(af), value, local ? *local : std::string(any), any};
}

}  // namespace

std::optional<AdjSidSubObject> get_isis_adj_sid(const IgpLink& link, const std::string& af,
                                                bool global_sid) {
  std::optional<bool> ipv6 = isis_family(af);
  // An unknown family word fails before the attributes are looked at.
  if (!ipv6 || !link.bgp_ls_attributes) return std::nullopt;
  return first_sid(
      link.bgp_ls_attributes->adj_sids,
      [&](const AdjSid& s) {
        return scope_matches(s.adj_flags, global_sid) && family_matches(s.adj_flags, *ipv6);
      },
      [&](const AdjSid& s) { return p2p_sid(link, *ipv6, af, s.adj_sid); });
}

std::optional<AdjSidSubObject> get_ospf_adj_sid(const IgpLink& link, bool global_sid) {
  if (!link.bgp_ls_attributes) return std::nullopt;
  return first_sid(
      link.bgp_ls_attributes->adj_sids,
      [&](const AdjSid& s) { return scope_matches(s.adj_flags, global_sid); },
      [&](const AdjSid& s) { return p2p_sid(link, false, "ipv4", s.adj_sid); });
}

std::optional<AdjSidSubObject> get_isis_lan_adj_sid(const IgpLink& link, const std::string& af,
                                                    const std::string& neighbor_id,
                                                    bool global_sid) {
  std::optional<bool> ipv6 = isis_family(af);
  if (!ipv6 || !link.bgp_ls_attributes) return std::nullopt;
  // A neighbour id shorter than the prefix can match nothing, so it fails at once.
  if (neighbor_id.size() < kIsisNeighborIdLength) return std::nullopt;
  // Only the first 14 characters are compared: for "0000.0000.0001.02" that is "0000.0000.0001",
  // so a SID whose neighbour is "0000.0000.0001.05" also matches.
  const std::string_view wanted(neighbor_id.data(), kIsisNeighborIdLength);
  return first_sid(
      link.bgp_ls_attributes->lan_adj_sids,
      [&](const LanAdjSid& s) {
        const std::string& id = s.neighbor_router_id;
        return id.size() >= kIsisNeighborIdLength &&
               std::string_view(id.data(), kIsisNeighborIdLength) == wanted &&
               scope_matches(s.adj_flags, global_sid) && family_matches(s.adj_flags, *ipv6);
      },
      [&](const LanAdjSid& s) { return lan_sid(link, *ipv6, af, s.lan_adj_sid); });
}

std::optional<AdjSidSubObject> get_ospf_lan_adj_sid(const IgpLink& link,
                                                    const std::string& neighbor_id,
                                                    bool global_sid) {
  if (!link.bgp_ls_attributes) return std::nullopt;
  return first_sid(
      link.bgp_ls_attributes->lan_adj_sids,
      [&](const LanAdjSid& s) {
        // Unlike IS-IS, the whole id must be equal, so any suffix makes a difference.
        return s.neighbor_router_id == neighbor_id && scope_matches(s.adj_flags, global_sid);
      },
      [&](const LanAdjSid& s) { return lan_sid(link, false, "ipv4", s.lan_adj_sid); });
}

std::optional<std::string> get_neighbor_address(const IgpLink& link, const std::string& af) {
  // Only the exact lowercase words are recognised.
  if (af == "ipv4") return link.ipv4_neighbor_address;
  if (af == "ipv6") return link.ipv6_neighbor_address;
  return std::nullopt;
}

std::optional<std::vector<i64>> get_srlg(const IgpLink& link) {
  if (!link.bgp_ls_attributes) return std::nullopt;
  return link.bgp_ls_attributes->srlg;
}

std::optional<std::vector<i64>> companion_srlg(const std::string& from, const IgpLink& link,
                                               const EndpointDict& endpoint,
                                               const Topology* topology) {
  const auto& attrs = link.bgp_ls_attributes;
  // A companion is looked for only towards an IS-IS endpoint with an mt_id, with a topology given,
  // and on a link that carries a local link id.
  if (endpoint.protocol != "isis" || !endpoint.mt_id || !topology || !attrs ||
      !attrs->lsattr_local_link_id) {
    return std::nullopt;
  }
  auto list = topology->isis_links.find(from);
  if (list == topology->isis_links.end()) return std::nullopt;
  // The first other link wins even when it has no SRLGs: the answer is then absent, and later
  // links are not tried.
  for (const IgpLink& other : list->second) {
    if (other.route_key != link.route_key && other.bgp_ls_attributes &&
        other.bgp_ls_attributes->lsattr_local_link_id == attrs->lsattr_local_link_id) {
      return get_srlg(other);
    }
  }
  return std::nullopt;
}

}  // namespace qv
