#pragma once

// The flooding domain of a shortest-path run: one IS-IS level or one OSPF area class.

#include <cstdint>
#include <optional>
#include <string>

#include "common/ints.h"
#include "policy/endpoint_dict.h"
#include "topology/stores.h"

namespace qv {

enum class SpfDomain : std::uint8_t { kL1, kL2, kArea0, kAreaNon0 };

inline bool is_isis(SpfDomain d) { return d == SpfDomain::kL1 || d == SpfDomain::kL2; }

// "l1", "l2", "area_0" or "area_non_0".
const char* domain_word(SpfDomain d);

// "isis" or "ospf".
const char* domain_protocol(SpfDomain d);

// The domain chosen by the endpoint's protocol and level and the headend's level word; none when
// the endpoint has no level. Every protocol word other than "isis" selects an OSPF domain.
std::optional<SpfDomain> choose_spf_domain(const EndpointDict& endpoint,
                                           const std::string& headend_level);

// The node table of the domain.
const NodeTable& domain_nodes(const Topology& topology, SpfDomain d);

// The links table of the domain's protocol.
const LinkTable& domain_links(const Topology& topology, SpfDomain d);

}  // namespace qv
