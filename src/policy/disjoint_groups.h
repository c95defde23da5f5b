#pragma once

// Which disjoint-group entry a recording extends, what it adds, and which entries a later
// computation must avoid. The path computations decide when to record and how to test a link.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/ints.h"
#include "policy/candidate_path.h"
#include "policy/disjoint.h"
#include "policy/working.h"

namespace qv {

// Used when a candidate path has no `assoc_source`.
inline constexpr const char* kDefaultAssocSource = "0.0.0.0";

// The entry of `assoc_source` in the group, appended empty (with the topology and group created
// first) when there is none.
DisjointGroup& disjoint_group_entry(DisjointGroupTable& table, i32 topology_id, i32 group_id,
                                    const std::string& assoc_source);

// The first entry of another template with this headend and endpoint; otherwise a new empty entry
// of `mesh_template` itself, appended. An entry of the caller's own template is never returned
// from the existing ones.
MeshDisjointGroup& mesh_disjoint_group_entry(MeshDisjointGroupTable& table, i32 topology_id,
                                             i32 group_id, const std::string& mesh_template,
                                             const std::string& headend,
                                             const std::string& endpoint);

// Adds one link of a path to an entry as the flags of `d` ask, never repeating a value: its route
// key, its far node unless that is the path's endpoint, and its SRLGs outside the ignore range.
template <class Entry>
void record_link_usage(Entry& entry, const Disjoint& d, const std::string& route_key,
                       const std::string& remote_node, const std::string& endpoint_node,
                       const std::vector<i64>& srlgs) {
  auto add = [](auto& list, const auto& v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  };
  if (d.link) add(entry.links, route_key);
  if (d.node && remote_node != endpoint_node) add(entry.nodes, remote_node);
  if (d.srlg) {
    for (i64 s : srlgs) {
      if (!srlg_ignored(d, s)) add(entry.srlgs, s);
    }
  }
}

// One link of a walked path as a recording needs it: its route key, its far node, and every SRLG
// it carries (for an IS-IS multi-topology path also its companion link's), before the ignore range.
// `from` is the node the walk took it from; empty where the walk does not keep it.
struct LinkUsage {
  std::string route_key;
  std::string remote_node;  // the link's remote_igp_router_id
  std::vector<i64> srlgs;
  std::string from = {};
  bool operator==(const LinkUsage&) const = default;
};

// Which policy holds which recorded value, so that a policy calculated again in the same run can
// take back what it recorded before without dropping what others hold too. Lives as long as the
// tables it describes (one run).
struct DisjointUsageLedger {
  // (mesh table, topology id, group id, entry position, kind 'l'/'n'/'s', text value, SRLG)
  using Key = std::tuple<bool, i32, i32, std::size_t, char, std::string, i64>;
  std::map<std::string, std::vector<Key>> by_owner;
  std::map<Key, int> holders;
};

// Records the links of a chosen path for `owner`, as the candidate path's `disjoint` flags ask:
// into `mesh_disjoint_groups` for a candidate path with `mesh_template`, else into
// `disjoint_groups`. A candidate path without `disjoint` records nothing.
void record_path_usage(DisjointGroupTable& disjoint_groups,
                       MeshDisjointGroupTable& mesh_disjoint_groups, DisjointUsageLedger& ledger,
                       i32 topology_id, const CandidatePath& candidate_path,
                       const std::string& headend, const std::string& endpoint_node,
                       const std::vector<LinkUsage>& links, const std::string& owner);

// Removes every value `owner` recorded in this run, except those another owner recorded too.
// Entries stay, possibly empty.
void forget_policy_usage(DisjointGroupTable& disjoint_groups,
                         MeshDisjointGroupTable& mesh_disjoint_groups, DisjointUsageLedger& ledger,
                         const std::string& owner);

// Entries whose usage a computation avoids: those recorded under its own association source. A
// candidate path without `assoc_source` avoids nothing.
std::vector<const DisjointGroup*> avoided_disjoint_groups(
    const DisjointGroupTable& table, i32 topology_id, i32 group_id,
    const std::optional<std::string>& assoc_source);

// Entries of other templates with the same headend and endpoint.
std::vector<const MeshDisjointGroup*> avoided_mesh_disjoint_groups(
    const MeshDisjointGroupTable& table, i32 topology_id, i32 group_id,
    const std::string& mesh_template, const std::string& headend, const std::string& endpoint);

}  // namespace qv
