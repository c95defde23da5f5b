#pragma once

// Which links of a compiled view one shortest-path run may use, and at what cost: exclusions,
// overload, level-1 adjacencies in level 2, pseudonodes, multi-topology and companion links,
// metric type, link constraints, disjointness and RSVP-TE restrictions. Everything that does not
// change during a run is read from the view; the bandwidth state from the live link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/ints.h"
#include "path/compiled_view.h"
#include "policy/candidate_path.h"
#include "policy/working.h"

namespace qv {

// The link constraints of a candidate path with its masks read and SRLG lists sorted once per run;
// answers as apply_link_constraints does.
class CompiledConstraints {
 public:
  explicit CompiledConstraints(const CandidatePath& cp);

  // `companion` (-1: none) replaces the link's attributes and skips the bandwidth test.
  bool admits(const CompiledView& v, u32 link, i32 companion) const;

 private:
  enum class Mode : std::uint8_t { kAll, kAny, kOther };

  bool has_setup_ = false;
  i32 setup_priority_ = 0;
  bool exclude_affinity_ = false;
  std::optional<u64> exclude_mask_;
  bool include_affinity_ = false;
  std::optional<u64> include_mask_;
  Mode include_mode_ = Mode::kOther;
  std::vector<i64> exclude_srlgs_;
  bool include_srlg_ = false;
  std::vector<i64> include_srlgs_;
  std::optional<i64> bandwidth_;  // present and not 0
};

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

 private:
  enum class Metric : std::uint8_t { kIgp, kHopCount, kTe };

  bool excluded(u32 link) const;
  bool avoided(u32 link, i32 companion) const;

  const CompiledView& v_;
  const bool isis_;
  const bool constrained_;
  const bool rsvp_;
  const std::optional<i32> mt_id_;
  const Metric metric_;
  const std::vector<std::string>& excluded_addresses_;
  // The excluded node ids by view index, and those the view does not hold (met only by links
  // whose remote router id is no node of the domain).
  const bool excludes_nodes_;
  std::vector<bool> excluded_node_;
  std::vector<std::string_view> excluded_outside_;
  const DisjointAvoidance& avoid_;
  std::optional<CompiledConstraints> constraints_;
};

// The unconstrained costs of every link of the view for runs without exclusions, made once per
// endpoint multi-topology id and kept in the view.
const std::vector<i32>& plain_link_costs(const CompiledView& view,
                                         std::optional<i32> endpoint_mt_id);

}  // namespace qv
