#pragma once

// Which links of a compiled view one shortest-path run may use, and at what cost: exclusions,
// overload, level-1 adjacencies in level 2, pseudonodes, multi-topology and companion links,
// metric type, link constraints, disjointness and RSVP-TE restrictions. What does not change
// during a recalculation run is read from per-view tables (the plain costs, or the constraint
// table of the candidate path); bandwidth, exclusions and disjointness are tested per run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "path/constraint_table.h"
#include "path/link_bandwidth.h"
#include "policy/candidate_path.h"
#include "policy/working.h"

namespace qv {

// What the entries of the run's disjoint group hold that this run must avoid.
struct DisjointAvoidance {
  bool active = false;
  Disjoint disjoint;
  std::unordered_set<std::string_view> links;  // route keys
  std::unordered_set<std::string_view> nodes;
  std::vector<i64> srlgs;  // sorted, distinct
};

// The entries selected for a candidate path with `disjoint`: with `mesh_template` those of other
// templates for the same headend and endpoint, otherwise those of its own `assoc_source`. The
// views point into the tables, which must outlive the run.
DisjointAvoidance disjoint_avoidance(const CandidatePath& cp, i32 topology_id,
                                     const std::string& headend, const std::string& endpoint,
                                     const DisjointGroupTable* disjoint_groups,
                                     const MeshDisjointGroupTable* mesh_disjoint_groups);

class LinkRules {
 public:
  // `cp` null: an unconstrained run. The lists and the avoidance must outlive the rules.
  LinkRules(const CompiledView& view, const CandidatePath* cp, std::optional<i32> endpoint_mt_id,
            const std::vector<std::string>& excluded_addresses,
            const std::vector<std::string>& excluded_nodes, const DisjointAvoidance& avoid);

  // The cost of link `link` of node `from`; -1 when the run may not use it.
  i32 cost(u32 from, u32 link) const;

  // The costs of every link of node `from`, into costs[link].
  void prepare(u32 from, i32* costs) const;

  // The per-link costs when no test depends on the run (no exclusions, bandwidth or
  // disjointness): the search reads them as they are. Null otherwise.
  const std::vector<i32>* fixed_costs() const;

 private:
  bool excluded(u32 link) const;
  bool avoided(u32 link, i32 companion) const;

  const CompiledView& v_;
  const bool isis_;
  const bool constrained_;
  const std::optional<i32> mt_id_;
  // What does not change during the recalculation run: the plain costs, or the constraint table.
  std::shared_ptr<const ConstraintTable> table_;
  const std::vector<i32>* base_ = nullptr;
  // The bandwidth test, when the candidate path asks for bandwidth.
  const LinkBandwidth* bandwidth_state_ = nullptr;
  i32 setup_priority_ = 0;
  i64 bandwidth_ = 0;
  const std::vector<std::string>& excluded_addresses_;
  // The excluded node ids by view index, and those the view does not hold (met only by links
  // whose remote router id is no node of the domain).
  const bool excludes_nodes_;
  std::vector<bool> excluded_node_;
  std::vector<std::string_view> excluded_outside_;
  const DisjointAvoidance& avoid_;
};

// The unconstrained costs of every link of the view for runs without exclusions, made once per
// endpoint multi-topology id and kept in the view.
const std::vector<i32>& plain_link_costs(const CompiledView& view,
                                         std::optional<i32> endpoint_mt_id);

}  // namespace qv
