#include "policy/disjoint_groups.h"

namespace qv {

DisjointGroup& disjoint_group_entry(DisjointGroupTable& table, i32 topology_id, i32 group_id,
                                    const std::string& assoc_source) {
  auto& entries = table[topology_id][group_id];
  for (auto& e : entries) {
    if (e.assoc_source == assoc_source) return e;
  }
  return entries.emplace_back(DisjointGroup{assoc_source, {}, {}, {}});
}

MeshDisjointGroup& mesh_disjoint_group_entry(MeshDisjointGroupTable& table, i32 topology_id,
                                             i32 group_id, const std::string& mesh_template,
                                             const std::string& headend,
                                             const std::string& endpoint) {
  auto& entries = table[topology_id][group_id];
  for (auto& e : entries) {
    if (e.mesh_template != mesh_template && e.headend == headend && e.endpoint == endpoint) {
      return e;
    }
  }
  return entries.emplace_back(MeshDisjointGroup{mesh_template, headend, endpoint, {}, {}, {}});
}

namespace {

template <class Entry>
const std::vector<Entry>* group_entries(
    const std::map<i32, std::map<i32, std::vector<Entry>>>& table, i32 topology_id, i32 group_id) {
  auto topo = table.find(topology_id);
  if (topo == table.end()) return nullptr;
  auto group = topo->second.find(group_id);
  return group == topo->second.end() ? nullptr : &group->second;
}

}  // namespace

std::vector<const DisjointGroup*> avoided_disjoint_groups(
    const DisjointGroupTable& table, i32 topology_id, i32 group_id,
    const std::optional<std::string>& assoc_source) {
  std::vector<const DisjointGroup*> out;
  const auto* entries = group_entries(table, topology_id, group_id);
  if (!entries || !assoc_source) return out;
  for (const auto& e : *entries) {
    if (e.assoc_source == *assoc_source) out.push_back(&e);
  }
  return out;
}

std::vector<const MeshDisjointGroup*> avoided_mesh_disjoint_groups(
    const MeshDisjointGroupTable& table, i32 topology_id, i32 group_id,
    const std::string& mesh_template, const std::string& headend, const std::string& endpoint) {
  std::vector<const MeshDisjointGroup*> out;
  const auto* entries = group_entries(table, topology_id, group_id);
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (e.mesh_template != mesh_template && e.headend == headend && e.endpoint == endpoint) {
      out.push_back(&e);
    }
  }
  return out;
}

}  // namespace qv
