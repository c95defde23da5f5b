/*
 * Implements the two admission tests: an IGP link is checked against a candidate path's affinity
 * masks, SRLG lists and bandwidth, and a configured egress peer against its affinity names and
 * bandwidth. Each test returns false at the first rule that fails and true only when every rule
 * passes. Because of that order, the priority diagnostic is printed only when all affinity and
 * SRLG rules have already passed. Both tests refuse a candidate path without a setup priority
 * before reading anything else, since that priority indexes the unreserved-bandwidth list.
 */
#include "path/constraints.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "path/hex_mask.h"

namespace qv {

namespace {

bool contains(const std::vector<i64>& values, i64 v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Flushed at once so the line is not held in stdout's buffer behind later output.
void print_priority_diagnostic(const char* format, i32 priority) {
  std::printf(format, static_cast<int>(priority));
  std::fflush(stdout);
}

// True when the priority indexes the list; otherwise the caller lets the element pass.
bool priority_in_range(i32 priority, const std::vector<i64>& unreserved) {
  return priority >= 0 && static_cast<std::size_t>(priority) < unreserved.size();
}

}  // namespace

bool apply_link_constraints(const CandidatePath& cp, const IgpLink& link,
                            const std::optional<IgpLinkBgpLsAttributes>* attrs_override) {
  // Without a setup priority no link passes, whatever its attributes.
  if (!cp.setup_priority) return false;

  const IgpLinkBgpLsAttributes* attrs = nullptr;
  // A non-null override never falls back to the link's own attributes; an override holding nothing
  // leaves attrs null, as for a link without attributes.
  if (attrs_override != nullptr) {
    if (attrs_override->has_value()) attrs = &**attrs_override;
  } else if (link.bgp_ls_attributes) {
    attrs = &*link.bgp_ls_attributes;
  }

  // An admin group that does not read as a mask counts as no admin group.
  std::optional<u64> admin_group;
  // An unreadable admin group skips the exclude test below but fails the include test.
  if (attrs != nullptr && attrs->admin_group) admin_group = parse_hex_mask(*attrs->admin_group);
  const std::vector<i64>* srlgs = attrs != nullptr && attrs->srlg ? &*attrs->srlg : nullptr;

  // A malformed mask of the candidate path fails the test: a typo must not widen the path.
  if (cp.exclude_affinity_value && admin_group) {
    // A link without a readable admin group passes the exclude test. Example: exclude 0b0100
    // against admin group 0b0110 gives 0b0100, so the link is refused.
    std::optional<u64> exclude = parse_hex_mask(*cp.exclude_affinity_value);
    if (!exclude || (*exclude & *admin_group) != 0) return false;
  }

  if (cp.include_constraint && cp.include_affinity_value) {
    if (!admin_group) return false;
    std::optional<u64> include = parse_hex_mask(*cp.include_affinity_value);
    if (!include) return false;
    // "all" needs every include bit on the link: include 0b0110 against admin group 0b0100 leaves
    // 0b0010, so the link is refused. "any" needs one shared bit, and any other word refuses the
    // link.
    if (*cp.include_constraint == "all") {
      if ((*include & ~*admin_group) != 0) return false;
    } else if (*cp.include_constraint == "any") {
      if ((*include & *admin_group) == 0) return false;
    } else {
      return false;
    }
  }

  // A link without SRLGs passes the exclusion; each excluded value is searched linearly in the
  // link's list.
  if (cp.exclude_srlg_list && !cp.exclude_srlg_list->empty() && srlgs != nullptr) {
    for (i64 v : *cp.exclude_srlg_list) {
      if (contains(*srlgs, v)) return false;
    }
  }

  if (cp.include_constraint && cp.include_srlg_list && !cp.include_srlg_list->empty()) {
    // Unlike the exclusion, a required SRLG list fails on a link that carries no SRLGs.
    if (srlgs == nullptr) return false;
    const auto& wanted = *cp.include_srlg_list;
    auto on_link = [srlgs](i64 v) { return contains(*srlgs, v); };
    if (*cp.include_constraint == "all") {
      if (!std::all_of(wanted.begin(), wanted.end(), on_link)) return false;
    } else if (*cp.include_constraint == "any") {
      if (!std::any_of(wanted.begin(), wanted.end(), on_link)) return false;
    } else {
      return false;
    }
  }

  // An absent or zero bandwidth passes without reading the unreserved list, so no diagnostic is
  // printed.
  if (!cp.bandwidth || *cp.bandwidth == 0) return true;
  // The companion link of another topology carries no bandwidth state of this one.
  if (attrs_override != nullptr) return true;
  // A bandwidth request fails on a link whose own attributes lack unreserved bandwidth.
  if (attrs == nullptr || !attrs->unreserved_bandwidth) return false;
  const std::vector<i64>& unreserved = *attrs->unreserved_bandwidth;
  const i32 p = *cp.setup_priority;
  if (!priority_in_range(p, unreserved)) {
    print_priority_diagnostic(
        "Unable to get bandwidth priority %d - possibly corrupted bandwidth\n", p);
    return true;
  }
  // The setup priority selects the entry: with priority 3, unreserved[3] is compared, and an equal
  // value passes.
  return unreserved[static_cast<std::size_t>(p)] >= *cp.bandwidth;
}

bool apply_epe_constraints(const ConfiguredEgressPeer& peer, const CandidatePath& cp) {
  // Same gate as the link test: no setup priority, no peer.
  if (!cp.setup_priority) return false;

  // A peer without affinity names passes the exclusion.
  if (cp.exclude_affinity_list && peer.affinity_names) {
    for (const std::string& name : *cp.exclude_affinity_list) {
      if (contains(*peer.affinity_names, name)) return false;
    }
  }

  if (cp.include_constraint && cp.include_affinity_list) {
    const auto& wanted = *cp.include_affinity_list;
    // A peer without names fails only a non-empty include list.
    if (!peer.affinity_names) {
      if (!wanted.empty()) return false;
    } else {
      const auto& names = *peer.affinity_names;
      auto on_peer = [&names](const std::string& n) { return contains(names, n); };
      // An empty list passes "all" but fails "any" when the peer has names, because any_of over
      // nothing is false; other words add no test here.
      if (*cp.include_constraint == "all") {
        if (!wanted.empty() && !std::all_of(wanted.begin(), wanted.end(), on_peer)) return false;
      } else if (*cp.include_constraint == "any") {
        if (!std::any_of(wanted.begin(), wanted.end(), on_peer)) return false;
      }
    }
  }

  // Unlike the link test, a bandwidth of 0 still requires the peer's unreserved list and is then
  // compared like any other value.
  if (cp.bandwidth) {
    if (!peer.unreserved_bandwidth) return false;
    const std::vector<i64>& unreserved = *peer.unreserved_bandwidth;
    const i32 p = *cp.setup_priority;
    if (!priority_in_range(p, unreserved)) {
      print_priority_diagnostic(
          "Unable to get EPE bandwidth priority %d - possibly corrupted bandwidth\n", p);
      return true;
    }
    return *cp.bandwidth <= unreserved[static_cast<std::size_t>(p)];
  }
  return true;
}

}  // namespace qv
