/*
 * Decides which links of a compiled view a shortest-path run may use, and at what cost. Plain
 * costs are computed once per multi-topology id and kept in the view, while a constrained run
 * reads its candidate path's constraint table instead. LinkRules adds the per-run tests on top of
 * that base: node and address exclusions, bandwidth admission and disjointness. It hands the
 * search a single link's cost, a node's costs at once, or the base table unchanged when no per-run
 * test applies. disjoint_avoidance gathers what to avoid before the rules are built.
 */
#include "path/spf_link_rules.h"

#include <algorithm>
#include <limits>

#include "policy/disjoint_groups.h"

namespace qv {

namespace {

// Marks a link without a cost (metric values are 32-bit, so this is none of them).
constexpr i64 kRulesNoCost = std::numeric_limits<i64>::min();

// Sorts and drops duplicates so that avoided() can binary-search the list; for example {7, 3, 7}
// becomes {3, 7}.
std::vector<i64> rules_sorted_distinct(std::vector<i64> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

bool rules_contains(const std::vector<std::string>& list, const std::optional<std::string>& value) {
  // An absent value never matches.
  return value && std::find(list.begin(), list.end(), *value) != list.end();
}

}  // namespace

DisjointAvoidance disjoint_avoidance(const CandidatePath& cp, i32 topology_id,
                                     const std::string& headend, const std::string& endpoint,
                                     const DisjointGroupTable* disjoint_groups,
                                     const MeshDisjointGroupTable* mesh_disjoint_groups) {
  DisjointAvoidance a;
  // Without a disjoint request the avoidance stays inactive, and cost() never calls avoided().
  if (!cp.disjoint) return a;
  a.active = true;
  a.disjoint = *cp.disjoint;
  const i32 group = cp.disjoint->disjoint_group_id;
  auto take = [&a](const auto& entry) {
    for (const std::string& k : entry.links) a.links.insert(k);
    for (const std::string& n : entry.nodes) a.nodes.insert(n);
    // Several entries may share SRLGs, so this list is merged with duplicates and cleaned up once
    // at the end.
    a.srlgs.insert(a.srlgs.end(), entry.srlgs.begin(), entry.srlgs.end());
  };
  if (cp.mesh_template) {
    if (mesh_disjoint_groups) {
      for (const MeshDisjointGroup* e : avoided_mesh_disjoint_groups(
               *mesh_disjoint_groups, topology_id, group, *cp.mesh_template, headend, endpoint)) {
        take(*e);
      }
    }
  } else if (disjoint_groups) {
    for (const DisjointGroup* e :
         avoided_disjoint_groups(*disjoint_groups, topology_id, group, cp.assoc_source)) {
      take(*e);
    }
  }
  a.srlgs = rules_sorted_distinct(std::move(a.srlgs));
  return a;
}

LinkRules::LinkRules(const CompiledView& view, const CandidatePath* cp,
                     std::optional<i32> endpoint_mt_id,
                     const std::vector<std::string>& excluded_addresses,
                     const std::vector<std::string>& excluded_nodes, const DisjointAvoidance& avoid)
    : v_(view),
      isis_(is_isis(view.domain)),
      constrained_(cp != nullptr),
      mt_id_(endpoint_mt_id),
      excluded_addresses_(excluded_addresses),
      excludes_nodes_(!excluded_nodes.empty()),
      avoid_(avoid) {
  if (cp) {
    table_ = constraint_table(view, constraint_key(*cp, endpoint_mt_id));
    base_ = &table_->cost;
    // Admission is tested only when the path has both a setup priority and a non-zero bandwidth;
    // otherwise bandwidth_state_ stays null.
    if (cp->setup_priority && cp->bandwidth && *cp->bandwidth != 0) {
      bandwidth_state_ = &view.link_bandwidth();
      setup_priority_ = *cp->setup_priority;
      bandwidth_ = *cp->bandwidth;
    }
  } else {
    base_ = &plain_link_costs(view, endpoint_mt_id);
  }
  // Indexed once here: the lists can be long and the test runs for every link.
  if (excludes_nodes_) {
    excluded_node_.assign(view.node_count(), false);
    for (const std::string& id : excluded_nodes) {
      // A negative index means the id is not in the view. It is kept as text so that links whose
      // far end lies outside the domain can still be matched by remote router id.
      const i32 i = view.find(id);
      if (i >= 0) {
        excluded_node_[static_cast<u32>(i)] = true;
      } else {
        excluded_outside_.push_back(id);
      }
    }
  }
}

bool LinkRules::excluded(u32 link) const {
  if (excludes_nodes_) {
    const i32 r = v_.remote[link];
    // A negative remote index means the link leads out of the view, so the text list is searched
    // instead of the index table.
    if (r >= 0 ? excluded_node_[static_cast<u32>(r)]
               : std::find(excluded_outside_.begin(), excluded_outside_.end(),
                           v_.links[link]->remote_igp_router_id) != excluded_outside_.end()) {
      return true;
    }
  }
  if (excluded_addresses_.empty()) return false;
  const IgpLink& l = *v_.links[link];
  if (rules_contains(excluded_addresses_, l.ipv4_neighbor_address)) return true;
  // Only IS-IS links are also matched on their IPv6 neighbor address.
  return isis_ && rules_contains(excluded_addresses_, l.ipv6_neighbor_address);
}

bool LinkRules::avoided(u32 link, i32 companion) const {
  const IgpLink& l = *v_.links[link];
  const Disjoint& d = avoid_.disjoint;
  // Each test applies only when the disjoint request asks for that kind: link, node or SRLG.
  if (d.link && avoid_.links.count(l.route_key) != 0) return true;
  if (d.node && avoid_.nodes.count(l.remote_igp_router_id) != 0) return true;
  if (d.srlg && !avoid_.srlgs.empty()) {
    auto hit = [&](u32 k) {
      for (i64 s : v_.attributes().srlgs_of(k)) {
        if (!srlg_ignored(d, s) &&
            std::binary_search(avoid_.srlgs.begin(), avoid_.srlgs.end(), s)) {
          return true;
        }
      }
      return false;
    };
    // In a multi-topology run the companion link's SRLGs count as well; a negative companion means
    // there is none.
    if (hit(link) || (companion >= 0 && hit(static_cast<u32>(companion)))) return true;
  }
  return false;
}

// Exclusions first, then the table; the bandwidth test may print a line, so it is made exactly for
// the links the table marks, before the tests that follow it.
i32 LinkRules::cost(u32 from, u32 link) const {
  if ((excludes_nodes_ || !excluded_addresses_.empty()) && excluded(link)) return -1;
  const i32 c = (*base_)[link];
  if (bandwidth_state_ && (table_->flags[link] & ConstraintTable::kTestBandwidth) &&
      !bandwidth_state_->admits(link, setup_priority_, bandwidth_)) {
    return -1;
  }
  if (c < 0) return -1;
  if (constrained_ && avoid_.active) {
    // The companion is consulted only for an IS-IS run with a topology id, and never from a
    // pseudonode.
    const bool multi_topology =
        isis_ && mt_id_ && !(v_.node_flags[from] & CompiledView::kPseudonode);
    if (avoided(link, multi_topology ? v_.attributes().companion[link] : -1)) return -1;
  }
  return c;
}

void LinkRules::prepare(u32 from, i32* costs) const {
  const u32 end = v_.first_link[from + 1];
  // bandwidth_state_ is set only when cp is non-null, so table_ is valid on this path. The result
  // matches cost() because no exclusion or avoidance test can apply.
  if (!excludes_nodes_ && excluded_addresses_.empty() && !avoid_.active && bandwidth_state_) {
    // The common constrained case, kept tight.
    const std::vector<i32>& base = *base_;
    const std::vector<std::uint8_t>& flags = table_->flags;
    for (u32 k = v_.first_link[from]; k < end; ++k) {
      const i32 c = base[k];
      costs[k] = (flags[k] & ConstraintTable::kTestBandwidth) &&
                         !bandwidth_state_->admits(k, setup_priority_, bandwidth_)
                     ? -1
                     : c;
    }
    return;
  }
  // Any other mix of tests goes through cost() one link at a time.
  for (u32 k = v_.first_link[from]; k < end; ++k) costs[k] = cost(from, k);
}

const std::vector<i32>* LinkRules::fixed_costs() const {
  // A null result makes the search fill costs node by node through prepare().
  if (excludes_nodes_ || !excluded_addresses_.empty()) return nullptr;
  if (bandwidth_state_ || (constrained_ && avoid_.active)) return nullptr;
  return base_;
}

namespace {

// The cost of link `k` of node `u` in an unconstrained run without exclusions.
i32 plain_cost(const CompiledView& v, i32 mt, u32 u, u32 k) {
  const bool isis = is_isis(v.domain);
  const std::uint16_t f = v.link_flags[k];
  const i32 to = v.target[k];
  const std::uint8_t node = v.node_flags[u];
  // IS-IS links into an overloaded node are unusable.
  if (isis && to >= 0 && (v.node_flags[static_cast<u32>(to)] & CompiledView::kOverloaded)) {
    return -1;
  }
  // Links flagged as level-1 adjacencies are unusable in every domain.
  if (f & CompiledView::kLevel1Adjacency) return -1;
  // A link without an IGP metric gets the sentinel, and ends up -1 unless a pseudonode rule below
  // sets its cost to 0.
  i64 cost = (f & CompiledView::kHasIgp) ? v.igp_metric[k] : kRulesNoCost;
  const bool pseudonode = (node & CompiledView::kPseudonode) != 0;
  // Links out of an IS-IS pseudonode cost 0 whatever their metric.
  if (pseudonode && isis) cost = 0;
  // An OSPF LAN pseudonode id's links cost nothing, with or without a metric.
  if (!isis && (node & CompiledView::kHasD)) cost = 0;
  // Links out of an IS-IS non-pseudonode must carry the run's topology id. With no endpoint id, mt
  // is 0, so a link with mt_id 2 is dropped.
  if (isis && !pseudonode && v.mt_id[k] != mt) return -1;
  // No cost, or a negative one: not used.
  if (cost == kRulesNoCost || cost < 0 || to < 0) return -1;
  return static_cast<i32>(cost);
}

}  // namespace

const std::vector<i32>& plain_link_costs(const CompiledView& view,
                                         std::optional<i32> endpoint_mt_id) {
  // An absent topology id shares the cache entry of id 0.
  const i32 mt = endpoint_mt_id.value_or(0);
  auto it = view.plain_costs.find(mt);
  if (it != view.plain_costs.end()) return it->second;
  // Every slot starts at -1, so any link left unfilled counts as unusable.
  std::vector<i32> costs(view.link_count(), -1);
  for (u32 u = 0; u < view.node_count(); ++u) {
    for (u32 k = view.first_link[u]; k < view.first_link[u + 1]; ++k) {
      costs[k] = plain_cost(view, mt, u, k);
    }
  }
  // Stored in the view's cache, so later runs with the same id hit the lookup above.
  return view.plain_costs.emplace(mt, std::move(costs)).first->second;
}

}  // namespace qv
