/*
 * Records the links of chosen paths into per-topology, per-group disjoint tables and lets a policy
 * take its recordings back. record_path_usage picks an entry per link, writes the link's values
 * into it, and notes each value in a ledger under the owner with a holder count.
 * forget_policy_usage walks that owner's notes and erases a value from its entry only when the
 * count reaches zero. The avoided_ functions then choose which entries a later computation must
 * steer clear of.
 */
#include "policy/disjoint_groups.h"

#include <algorithm>

namespace qv {

DisjointGroup& disjoint_group_entry(DisjointGroupTable& table, i32 topology_id, i32 group_id,
                                    const std::string& assoc_source) {
  auto& entries = table[topology_id][group_id];
  for (auto& e : entries) {
    if (e.assoc_source == assoc_source) return e;
  }
  // A reference into the group vector stays valid only until the next append to the same group.
  return entries.emplace_back(DisjointGroup{assoc_source, {}, {}, {}});
}

MeshDisjointGroup& mesh_disjoint_group_entry(MeshDisjointGroupTable& table, i32 topology_id,
                                             i32 group_id, const std::string& mesh_template,
                                             const std::string& headend,
                                             const std::string& endpoint) {
  auto& entries = table[topology_id][group_id];
  for (auto& e : entries) {
    // Matches only entries of other templates; when none shares the headend and endpoint, every
    // call appends a new entry.
    if (e.mesh_template != mesh_template && e.headend == headend && e.endpoint == endpoint) {
      return e;
    }
  }
  return entries.emplace_back(MeshDisjointGroup{mesh_template, headend, endpoint, {}, {}, {}});
}

namespace {

template <class Entry>
void note(DisjointUsageLedger& ledger, const std::string& owner, bool mesh, i32 topology_id,
          i32 group_id, const std::vector<Entry>& entries, const Entry& entry, char kind,
          const std::string& text, i64 srlg) {
  // The ledger identifies an entry by its index in the group vector, so the key stays usable after
  // the vector reallocates; `entry` must be an element of `entries`.
  const auto position = static_cast<std::size_t>(&entry - entries.data());
  DisjointUsageLedger::Key key{mesh, topology_id, group_id, position, kind, text, srlg};
  auto& mine = ledger.by_owner[owner];
  // Each owner notes a key at most once, so recording the same link twice for one owner adds one
  // holder, not two.
  if (std::find(mine.begin(), mine.end(), key) != mine.end()) return;
  mine.push_back(key);
  ++ledger.holders[key];
}

// Records one link into `entry` and notes in the ledger every value the owner asked for, whether
// or not the entry held it already.
template <class Entry>
void record_owned(DisjointUsageLedger& ledger, const std::string& owner, bool mesh, i32 topology_id,
                  i32 group_id, const std::vector<Entry>& entries, Entry& entry, const Disjoint& d,
                  const LinkUsage& link, const std::string& endpoint_node) {
  // Ignored SRLGs are dropped here so that the ledger notes only values that actually enter the
  // entry.
  std::vector<i64> srlgs;
  for (i64 v : link.srlgs) {
    if (!srlg_ignored(d, v)) srlgs.push_back(v);
  }
  record_link_usage(entry, d, link.route_key, link.remote_node, endpoint_node, srlgs);
  if (d.link)
    note(ledger, owner, mesh, topology_id, group_id, entries, entry, 'l', link.route_key, 0);
  // Mirrors the endpoint skip in record_link_usage; noting the endpoint would hold a value that
  // was never stored.
  if (d.node && link.remote_node != endpoint_node) {
    note(ledger, owner, mesh, topology_id, group_id, entries, entry, 'n', link.remote_node, 0);
  }
  if (d.srlg) {
    for (i64 v : srlgs)
      note(ledger, owner, mesh, topology_id, group_id, entries, entry, 's', "", v);
  }
}

template <class Table>
void erase_value(Table& table, const DisjointUsageLedger::Key& key) {
  const auto& [mesh, topology_id, group_id, position, kind, text, srlg] = key;
  auto topo = table.find(topology_id);
  if (topo == table.end()) return;
  auto group = topo->second.find(group_id);
  // A missing topology or group, or a position past the group's end, leaves the tables unchanged.
  if (group == topo->second.end() || position >= group->second.size()) return;
  auto& entry = group->second[position];
  auto drop = [](auto& list, const auto& v) {
    list.erase(std::remove(list.begin(), list.end(), v), list.end());
  };
  if (kind == 'l') drop(entry.links, text);
  if (kind == 'n') drop(entry.nodes, text);
  if (kind == 's') drop(entry.srlgs, srlg);
}

template <class Entry>
const std::vector<Entry>* group_entries(
    const std::map<i32, std::map<i32, std::vector<Entry>>>& table, i32 topology_id, i32 group_id) {
  auto topo = table.find(topology_id);
  if (topo == table.end()) return nullptr;
  auto group = topo->second.find(group_id);
  return group == topo->second.end() ? nullptr : &group->second;
}

}  // namespace

void record_path_usage(DisjointGroupTable& disjoint_groups,
                       MeshDisjointGroupTable& mesh_disjoint_groups, DisjointUsageLedger& ledger,
                       i32 topology_id, const CandidatePath& candidate_path,
                       const std::string& headend, const std::string& endpoint_node,
                       const std::vector<LinkUsage>& links, const std::string& owner) {
  if (!candidate_path.disjoint) return;
  const Disjoint& d = *candidate_path.disjoint;
  const i32 group = d.disjoint_group_id;
  for (const LinkUsage& link : links) {
    // Looked up per link: while no other template shares the ends, each link opens an entry of
    // its own template, and readers take the union.
    if (candidate_path.mesh_template) {
      auto& entry =
          mesh_disjoint_group_entry(mesh_disjoint_groups, topology_id, group,
                                    *candidate_path.mesh_template, headend, endpoint_node);
      record_owned(ledger, owner, true, topology_id, group,
                   mesh_disjoint_groups[topology_id][group], entry, d, link, endpoint_node);
    } else {
      auto& entry = disjoint_group_entry(disjoint_groups, topology_id, group,
                                         candidate_path.assoc_source.value_or(kDefaultAssocSource));
      record_owned(ledger, owner, false, topology_id, group, disjoint_groups[topology_id][group],
                   entry, d, link, endpoint_node);
    }
  }
}

void forget_policy_usage(DisjointGroupTable& disjoint_groups,
                         MeshDisjointGroupTable& mesh_disjoint_groups, DisjointUsageLedger& ledger,
                         const std::string& owner) {
  auto mine = ledger.by_owner.find(owner);
  if (mine == ledger.by_owner.end()) return;
  for (const auto& key : mine->second) {
    auto held = ledger.holders.find(key);
    // If another owner still holds the value, this drops one hold and leaves the value in the
    // entry. Example: two owners noted link k, so the first forget takes the count from 2 to 1 and
    // keeps k; the second takes it to 0, erases the count and removes k.
    if (held != ledger.holders.end() && --held->second > 0) continue;
    if (held != ledger.holders.end()) ledger.holders.erase(held);
    // The key's first element says which table its position refers to.
    if (std::get<0>(key)) {
      erase_value(mesh_disjoint_groups, key);
    } else {
      erase_value(disjoint_groups, key);
    }
  }
  // Forgetting the same owner twice is harmless: the second call finds no notes and returns.
  ledger.by_owner.erase(mine);
}

std::vector<const DisjointGroup*> avoided_disjoint_groups(
    const DisjointGroupTable& table, i32 topology_id, i32 group_id,
    const std::optional<std::string>& assoc_source) {
  std::vector<const DisjointGroup*> out;
  const auto* entries = group_entries(table, topology_id, group_id);
  // Without an association source nothing is avoided, even though recording would have used the
  // default source.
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
