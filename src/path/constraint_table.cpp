/*
 * Turns a candidate path's constraints into a ConstraintKey and compiles, per key, a table of cost
 * and flags for every link of a CompiledView. constraint_table first looks in the view's
 * constraint_tables map and otherwise calls build_table, which walks each node's slice of links
 * and asks table_entry for each one. table_entry applies the overload, level-1, multi-topology,
 * metric and LAN rules, and leaves the affinity and SRLG tests to admits_affinities_and_srlgs. The
 * link attributes are read through v.attributes(), so building a first table also compiles them.
 */
#include "path/constraint_table.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "path/compiled_view.h"
#include "path/hex_mask.h"

namespace qv {

namespace {

// Marks a link without a cost (metric values are 32-bit, so this is none of them).
constexpr i64 kNoCost = std::numeric_limits<i64>::min();

// Tables kept per view; a run with more distinct constraint sets builds the others for the one
// run that needs them.
constexpr std::size_t kMaxKeptTables = 64;

// Sorting and dropping duplicates lets share_a_value and std::includes work by merging. For
// example, {5, 3, 5} becomes {3, 5}.
std::vector<i64> sorted_distinct(std::vector<i64> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Both sorted.
bool share_a_value(std::span<const i64> a, std::span<const i64> b) {
  // A merge walk over both spans that stops at the first equal pair. When either span is empty it
  // returns false.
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

// The usability rules of a constrained run, less exclusions, bandwidth and disjointness, for link
// `k` of node `u`.
std::pair<i32, std::uint8_t> table_entry(const ConstraintKey& key, const CompiledView& v, u32 u,
                                         u32 k) {
  const bool isis = is_isis(v.domain);
  const std::uint16_t f = v.link_flags[k];
  const i32 to = v.target[k];
  const std::uint8_t node = v.node_flags[u];
  const LinkAttributes& a = v.attributes();
  constexpr std::pair<i32, std::uint8_t> kUnusable{-1, 0};

  // In IS-IS, a link into an overloaded node is dropped before any cost is worked out.
  if (isis && to >= 0 && (v.node_flags[static_cast<u32>(to)] & CompiledView::kOverloaded)) {
    return kUnusable;
  }
  if (f & CompiledView::kLevel1Adjacency) return kUnusable;

  // Without an IGP metric the cost starts as kNoCost, which the steps below keep unless the node
  // is a pseudonode.
  i64 cost = (f & CompiledView::kHasIgp) ? v.igp_metric[k] : kNoCost;
  const bool pseudonode = (node & CompiledView::kPseudonode) != 0;
  std::uint8_t flags = 0;
  if (pseudonode) {
    // A pseudonode's links are not tested against the constraints.
    if (isis && key.rsvp) return kUnusable;
    cost = 0;
  } else {
    i32 companion = -1;
    // For an IS-IS run with an endpoint multi-topology id, the link must carry that exact id,
    // attributes and a local link id. Its companion link, if any, then supplies the TE metric and
    // the affinity and SRLG data.
    if (isis && key.mt_id) {
      const std::uint16_t needed = CompiledView::kHasMt | CompiledView::kHasAttrs;
      if ((f & needed) != needed || !(a.flags[k] & LinkAttributes::kHasLocalLinkId) ||
          v.mt_id[k] != *key.mt_id) {
        return kUnusable;
      }
      companion = a.companion[k];
    }
    const u32 source = companion >= 0 ? static_cast<u32>(companion) : k;
    if (key.metric == ConstraintKey::Metric::kHopCount) {
      cost = 1;
    } else if (key.metric == ConstraintKey::Metric::kTe) {
      cost = (v.link_flags[source] & CompiledView::kHasTe) ? v.te_metric[source] : kNoCost;
    }
    // A key without a setup priority makes every non-pseudonode link unusable.
    if (!key.has_setup || !admits_affinities_and_srlgs(key, v, source)) return kUnusable;
    // A companion link of another topology carries no bandwidth state of this one.
    if (companion < 0) flags |= ConstraintTable::kTestBandwidth;
  }

  const bool lan_id = !isis && (node & CompiledView::kHasD);
  // An OSPF node whose id holds 'd' is a LAN pseudonode, so its links cost 0 but stay unusable
  // when they had no cost.
  if (lan_id) cost = cost == kNoCost ? kNoCost : 0;
  if (key.rsvp && (lan_id || !(a.flags[k] & LinkAttributes::kHasIpv4Neighbor))) cost = kNoCost;
  // Link mt_id is 0 when absent. For example, a key without an mt id and a link with mt id 2 gives
  // no cost.
  if (isis && !pseudonode && v.mt_id[k] != key.mt_id.value_or(0)) cost = kNoCost;
  // No cost, or a negative one: not used.
  if (cost == kNoCost || cost < 0 || to < 0) return {-1, flags};
  return {static_cast<i32>(cost), flags};
}

std::shared_ptr<const ConstraintTable> build_table(const CompiledView& v,
                                                   const ConstraintKey& key) {
  auto table = std::make_shared<ConstraintTable>();
  table->cost.resize(v.link_count());
  table->flags.resize(v.link_count());
  for (u32 u = 0; u < v.node_count(); ++u) {
    for (u32 k = v.first_link[u]; k < v.first_link[u + 1]; ++k) {
      // table_entry's pair is unpacked straight into the two columns at the link's global index k.
      std::tie(table->cost[k], table->flags[k]) = table_entry(key, v, u, k);
    }
  }
  return table;
}

}  // namespace

ConstraintKey constraint_key(const CandidatePath& cp, std::optional<i32> endpoint_mt_id) {
  ConstraintKey key;
  key.has_setup = cp.setup_priority.has_value();
  key.rsvp = cp.rsvp_te.value_or(false);
  // Any other metric text leaves the key's default metric.
  if (cp.metric && *cp.metric == "hop-count") key.metric = ConstraintKey::Metric::kHopCount;
  if (cp.metric && *cp.metric == "te") key.metric = ConstraintKey::Metric::kTe;
  key.mt_id = endpoint_mt_id;
  if (cp.exclude_affinity_value) {
    key.exclude_affinity = true;
    key.exclude_mask = parse_hex_mask(*cp.exclude_affinity_value);
  }
  if (cp.include_constraint) {
    // Any include text other than "all" or "any" maps to kOther, which fails every include test in
    // admits_affinities_and_srlgs.
    key.include_mode = *cp.include_constraint == "all"   ? ConstraintKey::Mode::kAll
                       : *cp.include_constraint == "any" ? ConstraintKey::Mode::kAny
                                                         : ConstraintKey::Mode::kOther;
    if (cp.include_affinity_value) {
      key.include_affinity = true;
      key.include_mask = parse_hex_mask(*cp.include_affinity_value);
    }
    // An empty include SRLG list counts as no include SRLG constraint.
    if (cp.include_srlg_list && !cp.include_srlg_list->empty()) {
      key.include_srlg = true;
      key.include_srlgs = sorted_distinct(*cp.include_srlg_list);
    }
  }
  if (cp.exclude_srlg_list) key.exclude_srlgs = sorted_distinct(*cp.exclude_srlg_list);
  // Without either include list the mode is never read; one key serves all modes.
  if (!key.include_affinity && !key.include_srlg) key.include_mode = ConstraintKey::Mode::kOther;
  return key;
}

bool admits_affinities_and_srlgs(const ConstraintKey& key, const CompiledView& v, u32 source) {
  using Mode = ConstraintKey::Mode;
  const LinkAttributes& a = v.attributes();
  const std::uint8_t f = a.flags[source];

  // An admin group that does not read as a mask counts as unknown; a candidate mask that does not
  // read fails the test.
  const bool admin_known = (f & LinkAttributes::kAdminKnown) != 0;
  const u64 admin = a.admin_group[source];
  // An exclude mask does not apply to a link whose admin group is unknown, so that link passes
  // this test.
  if (key.exclude_affinity && admin_known) {
    if (!key.exclude_mask || (*key.exclude_mask & admin) != 0) return false;
  }
  if (key.include_affinity) {
    if (!admin_known || !key.include_mask) return false;
    switch (key.include_mode) {
      case Mode::kAll:
        // Every bit of the mask must be set in the admin group. For example, mask 0x6 against
        // admin 0x4 gives 0x6 & ~0x4 = 0x2, so the link fails.
        if ((*key.include_mask & ~admin) != 0) return false;
        break;
      case Mode::kAny:
        if ((*key.include_mask & admin) == 0) return false;
        break;
      case Mode::kOther:
        return false;
    }
  }

  const bool srlgs_known = (f & LinkAttributes::kSrlgKnown) != 0;
  const std::span<const i64> srlgs = a.srlgs_of(source);
  if (!key.exclude_srlgs.empty() && srlgs_known && share_a_value(key.exclude_srlgs, srlgs)) {
    return false;
  }
  if (key.include_srlg) {
    if (!srlgs_known) return false;
    switch (key.include_mode) {
      case Mode::kAll:
        if (!std::includes(srlgs.begin(), srlgs.end(), key.include_srlgs.begin(),
                           key.include_srlgs.end())) {
          return false;
        }
        break;
      case Mode::kAny:
        if (!share_a_value(key.include_srlgs, srlgs)) return false;
        break;
      case Mode::kOther:
        return false;
    }
  }
  return true;
}

std::shared_ptr<const ConstraintTable> constraint_table(const CompiledView& view,
                                                        const ConstraintKey& key) {
  auto it = view.constraint_tables.find(key);
  if (it != view.constraint_tables.end()) return it->second;
  auto table = build_table(view, key);
  // Once 64 tables are kept, further tables are returned without being stored, so the same key is
  // rebuilt on each call.
  if (view.constraint_tables.size() < kMaxKeptTables) view.constraint_tables.emplace(key, table);
  return table;
}

}  // namespace qv
