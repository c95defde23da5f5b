/*
 * Reads the segment-routing attributes of a node (MSD, SRGB and SRLB) out of the node tables of
 * one topology. Each lookup first finds the topology by id, then the node. MSD reads only the
 * single table named by the protocol and level words. The SRGB and SRLB lookups go through
 * block_node, which tries the backbone table before the non-backbone one. A missing topology,
 * table, node or BGP-LS attribute set gives absent values rather than an error.
 */
#include "path/node_attributes.h"

namespace qv {

namespace {

using Pair = std::pair<std::optional<i32>, std::optional<i32>>;

const Topology* find_topology(i32 topology_id, const TopologyDatabase& db) {
  auto it = db.find(topology_id);
  return it == db.end() ? nullptr : &it->second;
}

// Any protocol word other than "isis" takes the OSPF branch. An unrecognised level word gives
// null, which get_node_msd turns into absent.
const NodeTable* msd_table(const Topology& topo, const std::string& protocol,
                           const std::string& level) {
  if (protocol == "isis") {
    if (level == "l1") return &topo.isis_l1_nodes;
    if (level == "l2") return &topo.isis_l2_nodes;
    if (level == "l1_l2") return &topo.isis_l1_l2_nodes;
    return nullptr;
  }
  if (level == "area_0") return &topo.ospf_area_0_nodes;
  if (level == "area_non_0") return &topo.ospf_area_non_0_nodes;
  if (level == "abr") return &topo.ospf_abr_nodes;
  return nullptr;
}

// The node as the block lookups find it: backbone table first, then the other one. l1_l2 and ABR
// nodes are not consulted.
const Node* block_node(const std::string& node_id, const std::string& protocol, i32 topology_id,
                       const TopologyDatabase& db) {
  const Topology* topo = find_topology(topology_id, db);
  if (topo == nullptr) return nullptr;
  const bool isis = protocol == "isis";
  // The order of the initializer list is the search order: l2 then l1 for "isis", area_0 then
  // area_non_0 for any other word. A node present in both tables answers from the first.
  for (const NodeTable* table : {isis ? &topo->isis_l2_nodes : &topo->ospf_area_0_nodes,
                                 isis ? &topo->isis_l1_nodes : &topo->ospf_area_non_0_nodes}) {
    auto it = table->find(node_id);
    if (it != table->end()) return &it->second;
  }
  return nullptr;
}

}  // namespace

std::optional<i32> get_node_msd(const std::string& node_id, const std::string& protocol,
                                i32 topology_id, const std::string& level,
                                const TopologyDatabase& db) {
  const Topology* topo = find_topology(topology_id, db);
  if (topo == nullptr) return std::nullopt;
  const NodeTable* table = msd_table(*topo, protocol, level);
  if (table == nullptr) return std::nullopt;
  auto it = table->find(node_id);
  // A node without BGP-LS attributes counts as absent. Otherwise the msd optional is returned as
  // it is, so it can still be empty.
  if (it == table->end() || !it->second.bgp_ls_attributes) return std::nullopt;
  return it->second.bgp_ls_attributes->msd;
}

Pair get_node_srgb(const std::string& node_id, const std::string& protocol, i32 topology_id,
                   const TopologyDatabase& db) {
  const Node* node = block_node(node_id, protocol, topology_id, db);
  // `{}` is a pair of two empty optionals. Otherwise each half is copied on its own, so base can
  // be set while range is absent.
  if (node == nullptr || !node->bgp_ls_attributes) return {};
  return {node->bgp_ls_attributes->srgb_base, node->bgp_ls_attributes->srgb_range};
}

Pair get_node_srlb(const std::string& node_id, const std::string& protocol, i32 topology_id,
                   const TopologyDatabase& db) {
  const Node* node = block_node(node_id, protocol, topology_id, db);
  if (node == nullptr || !node->bgp_ls_attributes) return {};
  return {node->bgp_ls_attributes->srlb_base, node->bgp_ls_attributes->srlb_range};
}

}  // namespace qv
