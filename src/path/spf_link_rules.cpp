#include "path/spf_link_rules.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "path/hex_mask.h"
#include "policy/disjoint_groups.h"

namespace qv {

namespace {

// Marks a link without a cost (metric values are 32-bit, so this is none of them).
constexpr i64 kNoCost = std::numeric_limits<i64>::min();

std::vector<i64> sorted_distinct(std::vector<i64> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Both sorted.
bool share_a_value(std::span<const i64> a, std::span<const i64> b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

bool contains(const std::vector<std::string>& list, const std::optional<std::string>& value) {
  return value && std::find(list.begin(), list.end(), *value) != list.end();
}

}  // namespace

CompiledConstraints::CompiledConstraints(const CandidatePath& cp) {
  has_setup_ = cp.setup_priority.has_value();
  setup_priority_ = cp.setup_priority.value_or(0);
  if (cp.exclude_affinity_value) {
    exclude_affinity_ = true;
    exclude_mask_ = parse_hex_mask(*cp.exclude_affinity_value);
  }
  if (cp.include_constraint) {
    include_mode_ = *cp.include_constraint == "all"   ? Mode::kAll
                    : *cp.include_constraint == "any" ? Mode::kAny
                                                      : Mode::kOther;
    if (cp.include_affinity_value) {
      include_affinity_ = true;
      include_mask_ = parse_hex_mask(*cp.include_affinity_value);
    }
    if (cp.include_srlg_list && !cp.include_srlg_list->empty()) {
      include_srlg_ = true;
      include_srlgs_ = sorted_distinct(*cp.include_srlg_list);
    }
  }
  if (cp.exclude_srlg_list) exclude_srlgs_ = sorted_distinct(*cp.exclude_srlg_list);
  if (cp.bandwidth && *cp.bandwidth != 0) bandwidth_ = *cp.bandwidth;
}

bool CompiledConstraints::admits(const CompiledView& v, u32 link, i32 companion) const {
  if (!has_setup_) return false;
  const u32 source = companion >= 0 ? static_cast<u32>(companion) : link;
  const std::uint16_t f = v.link_flags[source];

  // An admin group that does not read as a mask counts as unknown; a candidate mask that does not
  // read fails the test.
  const bool admin_known = (f & CompiledView::kAdminKnown) != 0;
  const u64 admin = v.admin_group[source];
  if (exclude_affinity_ && admin_known) {
    if (!exclude_mask_ || (*exclude_mask_ & admin) != 0) return false;
  }
  if (include_affinity_) {
    if (!admin_known || !include_mask_) return false;
    switch (include_mode_) {
      case Mode::kAll:
        if ((*include_mask_ & ~admin) != 0) return false;
        break;
      case Mode::kAny:
        if ((*include_mask_ & admin) == 0) return false;
        break;
      case Mode::kOther:
        return false;
    }
  }

  const bool srlgs_known = (f & CompiledView::kSrlgKnown) != 0;
  const std::span<const i64> srlgs = v.srlgs_of(source);
  if (!exclude_srlgs_.empty() && srlgs_known && share_a_value(exclude_srlgs_, srlgs)) {
    return false;
  }
  if (include_srlg_) {
    if (!srlgs_known) return false;
    switch (include_mode_) {
      case Mode::kAll:
        if (!std::includes(srlgs.begin(), srlgs.end(), include_srlgs_.begin(),
                           include_srlgs_.end())) {
          return false;
        }
        break;
      case Mode::kAny:
        if (!share_a_value(include_srlgs_, srlgs)) return false;
        break;
      case Mode::kOther:
        return false;
    }
  }

  if (!bandwidth_) return true;
  // A companion link of another topology carries no bandwidth state of this one.
  if (companion >= 0) return true;
  const std::optional<std::vector<i64>>* live = v.unreserved[link];
  if (!live || !*live) return false;
  const std::vector<i64>& unreserved = **live;
  if (setup_priority_ < 0 || static_cast<std::size_t>(setup_priority_) >= unreserved.size()) {
    std::printf("Unable to get bandwidth priority %d - possibly corrupted bandwidth\n",
                static_cast<int>(setup_priority_));
    std::fflush(stdout);
    return true;
  }
  return unreserved[static_cast<std::size_t>(setup_priority_)] >= *bandwidth_;
}

DisjointAvoidance disjoint_avoidance(const CandidatePath& cp, i32 topology_id,
                                     const std::string& headend, const std::string& endpoint,
                                     const DisjointGroupTable* disjoint_groups,
                                     const MeshDisjointGroupTable* mesh_disjoint_groups) {
  DisjointAvoidance a;
  if (!cp.disjoint) return a;
  a.active = true;
  a.disjoint = *cp.disjoint;
  const i32 group = cp.disjoint->disjoint_group_id;
  auto take = [&a](const auto& entry) {
    for (const std::string& k : entry.links) a.links.insert(k);
    for (const std::string& n : entry.nodes) a.nodes.insert(n);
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
  a.srlgs = sorted_distinct(std::move(a.srlgs));
  return a;
}

LinkRules::LinkRules(const CompiledView& view, const CandidatePath* cp,
                     std::optional<i32> endpoint_mt_id,
                     const std::vector<std::string>& excluded_addresses,
                     const std::vector<std::string>& excluded_nodes, const DisjointAvoidance& avoid)
    : v_(view),
      isis_(is_isis(view.domain)),
      constrained_(cp != nullptr),
      rsvp_(cp != nullptr && cp->rsvp_te.value_or(false)),
      mt_id_(endpoint_mt_id),
      metric_(cp == nullptr || !cp->metric ? Metric::kIgp
              : *cp->metric == "hop-count" ? Metric::kHopCount
              : *cp->metric == "te"        ? Metric::kTe
                                           : Metric::kIgp),
      excluded_addresses_(excluded_addresses),
      excludes_nodes_(!excluded_nodes.empty()),
      avoid_(avoid) {
  if (cp) constraints_.emplace(*cp);
  // Indexed once here: the lists can be long and the test runs for every link.
  if (excludes_nodes_) {
    excluded_node_.assign(view.node_count(), false);
    for (const std::string& id : excluded_nodes) {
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
    if (r >= 0 ? excluded_node_[static_cast<u32>(r)]
               : std::find(excluded_outside_.begin(), excluded_outside_.end(),
                           v_.links[link]->remote_igp_router_id) != excluded_outside_.end()) {
      return true;
    }
  }
  if (excluded_addresses_.empty()) return false;
  const IgpLink& l = *v_.links[link];
  if (contains(excluded_addresses_, l.ipv4_neighbor_address)) return true;
  return isis_ && contains(excluded_addresses_, l.ipv6_neighbor_address);
}

bool LinkRules::avoided(u32 link, i32 companion) const {
  const IgpLink& l = *v_.links[link];
  const Disjoint& d = avoid_.disjoint;
  if (d.link && avoid_.links.count(l.route_key) != 0) return true;
  if (d.node && avoid_.nodes.count(l.remote_igp_router_id) != 0) return true;
  if (d.srlg && !avoid_.srlgs.empty()) {
    auto hit = [&](u32 k) {
      for (i64 s : v_.srlgs_of(k)) {
        if (!srlg_ignored(d, s) &&
            std::binary_search(avoid_.srlgs.begin(), avoid_.srlgs.end(), s)) {
          return true;
        }
      }
      return false;
    };
    if (hit(link) || (companion >= 0 && hit(static_cast<u32>(companion)))) return true;
  }
  return false;
}

// The tests in the order of the usability rules: the constraint test may print a diagnostic, so
// it runs only for links that the earlier rules let through.
i32 LinkRules::cost(u32 from, u32 link) const {
  const std::uint16_t f = v_.link_flags[link];
  const i32 to = v_.target[link];
  const std::uint8_t node = v_.node_flags[from];

  if ((excludes_nodes_ || !excluded_addresses_.empty()) && excluded(link)) return -1;
  if (isis_ && to >= 0 && (v_.node_flags[static_cast<u32>(to)] & CompiledView::kOverloaded)) {
    return -1;
  }
  if (f & CompiledView::kLevel1Adjacency) return -1;

  i64 cost = (f & CompiledView::kHasIgp) ? v_.igp_metric[link] : kNoCost;
  const bool pseudonode = (node & CompiledView::kPseudonode) != 0;
  if (pseudonode) {
    if (isis_) {
      if (rsvp_) return -1;
      cost = 0;
    } else if (constrained_) {
      cost = 0;
    }
  }

  i32 companion = -1;
  if (constrained_ && !pseudonode) {
    if (isis_ && mt_id_) {
      const std::uint16_t needed =
          CompiledView::kHasMt | CompiledView::kHasAttrs | CompiledView::kHasLocalLinkId;
      if ((f & needed) != needed || v_.mt_id[link] != *mt_id_) return -1;
      companion = v_.companion[link];
    }
    if (metric_ == Metric::kHopCount) {
      cost = 1;
    } else if (metric_ == Metric::kTe) {
      const u32 source = companion >= 0 ? static_cast<u32>(companion) : link;
      cost = (v_.link_flags[source] & CompiledView::kHasTe) ? v_.te_metric[source] : kNoCost;
    }
    if (!constraints_->admits(v_, link, companion)) return -1;
  }
  if (constrained_ && avoid_.active && avoided(link, companion)) return -1;

  const bool lan_id = !isis_ && (node & CompiledView::kHasD);
  if (lan_id) {
    if (constrained_ && cost == kNoCost) return -1;
    cost = 0;
  }
  if (rsvp_ && (lan_id || !(f & CompiledView::kHasIpv4Neighbor))) return -1;
  if (isis_ && !pseudonode && v_.mt_id[link] != mt_id_.value_or(0)) return -1;
  // No cost, or a negative one: not used.
  if (cost == kNoCost || cost < 0 || to < 0) return -1;
  return static_cast<i32>(cost);
}

const std::vector<i32>& plain_link_costs(const CompiledView& view,
                                         std::optional<i32> endpoint_mt_id) {
  const i32 mt = endpoint_mt_id.value_or(0);
  auto it = view.plain_costs.find(mt);
  if (it != view.plain_costs.end()) return it->second;
  static const std::vector<std::string> kNone;
  const DisjointAvoidance no_avoidance;
  const LinkRules rules(view, nullptr, mt, kNone, kNone, no_avoidance);
  std::vector<i32> costs(view.link_count(), -1);
  for (u32 u = 0; u < view.node_count(); ++u) {
    for (u32 k = view.first_link[u]; k < view.first_link[u + 1]; ++k) costs[k] = rules.cost(u, k);
  }
  return view.plain_costs.emplace(mt, std::move(costs)).first->second;
}

}  // namespace qv
