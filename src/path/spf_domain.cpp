/*
 * Maps a shortest-path domain to its level or area word and its protocol word, and picks the
 * domain for an endpoint from its protocol, its level and the headend's level word. The domain
 * then selects which node table and which link table of a topology a run reads.
 */
#include "path/spf_domain.h"

namespace qv {

const char* domain_word(SpfDomain d) {
  switch (d) {
    case SpfDomain::kL1:
      return "l1";
    case SpfDomain::kL2:
      return "l2";
    case SpfDomain::kArea0:
      return "area_0";
    case SpfDomain::kAreaNon0:
      return "area_non_0";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

const char* domain_protocol(SpfDomain d) { return is_isis(d) ? "isis" : "ospf"; }

std::optional<SpfDomain> choose_spf_domain(const EndpointDict& endpoint,
                                           const std::string& headend_level) {
  if (!endpoint.level) return std::nullopt;
  const std::string& level = *endpoint.level;
  if (endpoint.protocol == "isis") {
    if (level == "l2") return SpfDomain::kL2;
    // A router in both levels follows the headend: with headend level "l1" the run stays in L1,
    // and any other headend word gives L2.
    if (level == "l1_l2") return headend_level == "l1" ? SpfDomain::kL1 : SpfDomain::kL2;
    // Any IS-IS level word other than "l2" or "l1_l2" gives L1.
    return SpfDomain::kL1;
  }
  if (level == "area_0") return SpfDomain::kArea0;
  if (level == "abr") {
    // An area border router endpoint sits in both area classes. It uses the non-0 area only when
    // the headend is there, and area 0 otherwise.
    return headend_level == "area_non_0" ? SpfDomain::kAreaNon0 : SpfDomain::kArea0;
  }
  return SpfDomain::kAreaNon0;
}

const NodeTable& domain_nodes(const Topology& topology, SpfDomain d) {
  switch (d) {
    case SpfDomain::kL1:
      return topology.isis_l1_nodes;
    case SpfDomain::kL2:
      return topology.isis_l2_nodes;
    case SpfDomain::kArea0:
      return topology.ospf_area_0_nodes;
    case SpfDomain::kAreaNon0:
      break;
  }
  // kAreaNon0, and any value outside the enum, give the non-0 area table.
  return topology.ospf_area_non_0_nodes;
}

const LinkTable& domain_links(const Topology& topology, SpfDomain d) {
  return is_isis(d) ? topology.isis_links : topology.ospf_links;
}

}  // namespace qv
