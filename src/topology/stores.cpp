/*
 * all_empty checks every Topology table, and three lookup pairs map a database name to the member
 * table of that name. Each non-const lookup calls its const twin through std::as_const and casts
 * the result back to non-const; the cast only removes the const that as_const added, so the name
 * comparisons live in one place.
 */
#include "topology/stores.h"

#include <utility>

namespace qv {

bool Topology::all_empty() const {
  return isis_l1_nodes.empty() && isis_l2_nodes.empty() && isis_l1_l2_nodes.empty() &&
         isis_links.empty() && isis_rid_sysid_mappings.empty() && isis_prefixes.empty() &&
         ospf_area_0_nodes.empty() && ospf_area_non_0_nodes.empty() && ospf_abr_nodes.empty() &&
         ospf_links.empty() && ospf_prefixes.empty();
}

const NodeTable* node_table(const Topology& topology, std::string_view database) {
  if (database == "isis_l1_nodes") return &topology.isis_l1_nodes;
  if (database == "isis_l2_nodes") return &topology.isis_l2_nodes;
  if (database == "isis_l1_l2_nodes") return &topology.isis_l1_l2_nodes;
  if (database == "ospf_area_0_nodes") return &topology.ospf_area_0_nodes;
  if (database == "ospf_area_non_0_nodes") return &topology.ospf_area_non_0_nodes;
  if (database == "ospf_abr_nodes") return &topology.ospf_abr_nodes;
  // Names are matched exactly, so a name of another table kind, such as "isis_links" here, or a
  // differently cased name, gives null.
  return nullptr;
}

NodeTable* node_table(Topology& topology, std::string_view database) {
  return const_cast<NodeTable*>(node_table(std::as_const(topology), database));
}

const LinkTable* link_table(const Topology& topology, std::string_view database) {
  if (database == "isis_links") return &topology.isis_links;
  if (database == "ospf_links") return &topology.ospf_links;
  // isis_rid_sysid_mappings has no lookup in any of these functions, so no database name reaches
  // it.
  return nullptr;
}

LinkTable* link_table(Topology& topology, std::string_view database) {
  return const_cast<LinkTable*>(link_table(std::as_const(topology), database));
}

const PrefixTable* prefix_table(const Topology& topology, std::string_view database) {
  if (database == "isis_prefixes") return &topology.isis_prefixes;
  if (database == "ospf_prefixes") return &topology.ospf_prefixes;
  return nullptr;
}

PrefixTable* prefix_table(Topology& topology, std::string_view database) {
  return const_cast<PrefixTable*>(prefix_table(std::as_const(topology), database));
}

}  // namespace qv
