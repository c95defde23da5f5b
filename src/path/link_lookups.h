#pragma once

// Per-link lookups: adjacency SIDs by their V/L/F flags, the neighbour address and the SRLGs.
// Missing addresses in an adjacency SID answer are written "0.0.0.0" or "::".

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "policy/endpoint_dict.h"
#include "policy/sid_list.h"
#include "topology/igp_link.h"
#include "topology/stores.h"

namespace qv {

// `global_sid` asks for an entry with V and L both clear; otherwise both must be set. IS-IS
// variants take af "ipv4" (F present and clear) or "ipv6" (F present and set); any other word
// answers absent.
std::optional<AdjSidSubObject> get_isis_adj_sid(const IgpLink& link, const std::string& af,
                                                bool global_sid);
std::optional<AdjSidSubObject> get_ospf_adj_sid(const IgpLink& link, bool global_sid);

// LAN adjacency SIDs towards one neighbour. IS-IS compares the first 14 characters of the ids
// (system id and pseudonode octet) and needs both to have at least that many; OSPF compares the
// whole id.
std::optional<AdjSidSubObject> get_isis_lan_adj_sid(const IgpLink& link, const std::string& af,
                                                    const std::string& neighbor_id,
                                                    bool global_sid);
std::optional<AdjSidSubObject> get_ospf_lan_adj_sid(const IgpLink& link,
                                                    const std::string& neighbor_id,
                                                    bool global_sid);

// The neighbour address of exactly "ipv4" or "ipv6".
std::optional<std::string> get_neighbor_address(const IgpLink& link, const std::string& af);

// A copy of the link's SRLG values; absent when it has no BGP-LS attributes or no srlg.
std::optional<std::vector<i64>> get_srlg(const IgpLink& link);

// On a walk towards an IS-IS multi-topology endpoint, the SRLGs of the link's companion: the first
// other link in `from`'s IS-IS list with the same local link id. Absent otherwise.
std::optional<std::vector<i64>> companion_srlg(const std::string& from, const IgpLink& link,
                                               const EndpointDict& endpoint,
                                               const Topology* topology);

}  // namespace qv
