#include "path/link_attributes.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "path/compiled_view.h"
#include "path/hex_mask.h"

namespace qv {

namespace {

std::ptrdiff_t attributes_offset(const void* field) {
  static const IgpLinkBgpLsAttributes sample;
  return static_cast<const char*>(field) - reinterpret_cast<const char*>(&sample);
}

// The fields read below, requested without reading the link (see the view's builder).
void prefetch(const IgpLink& l) {
  static const IgpLinkBgpLsAttributes a;
  static const std::ptrdiff_t offsets[] = {
      attributes_offset(&a.lsattr_local_link_id), attributes_offset(&a.admin_group),
      attributes_offset(&a.srlg), static_cast<std::ptrdiff_t>(sizeof a)};
  __builtin_prefetch(&l.ipv4_neighbor_address + 1);
  const char* attrs = reinterpret_cast<const char*>(&l.bgp_ls_attributes);
  for (std::ptrdiff_t offset : offsets) __builtin_prefetch(attrs + offset);
}

class Builder {
 public:
  explicit Builder(const CompiledView& v) : v_(v) {}

  LinkAttributes build() {
    const u32 n = v_.link_count();
    a_.flags.reserve(n);
    a_.admin_group.reserve(n);
    a_.companion.assign(n, -1);
    lists_.reserve(n);
    local_id_.reserve(n);
    // Copies only, several links' reads overlapping; the SRLG lists lie elsewhere and are copied
    // in a pass of their own.
    constexpr u32 kAhead = 16;
    for (u32 k = 0; k < std::min(kAhead, n); ++k) prefetch(*v_.links[k]);
    for (u32 k = 0; k < n; ++k) {
      if (k + kAhead < n) prefetch(*v_.links[k + kAhead]);
      read(*v_.links[k]);
    }
    copy_srlgs();
    if (is_isis(v_.domain)) {
      for (u32 i = 0; i < v_.node_count(); ++i) {
        find_companions(v_.first_link[i], v_.first_link[i + 1]);
      }
    }
    return std::move(a_);
  }

 private:
  void read(const IgpLink& link) {
    const auto* attrs = link.bgp_ls_attributes ? &*link.bgp_ls_attributes : nullptr;
    std::uint8_t f = 0;
    if (attrs && attrs->lsattr_local_link_id) f |= LinkAttributes::kHasLocalLinkId;
    if (link.ipv4_neighbor_address) f |= LinkAttributes::kHasIpv4Neighbor;
    u64 admin = 0;
    if (attrs && attrs->admin_group) {
      if (auto mask = parse_hex_mask(*attrs->admin_group)) {
        admin = *mask;
        f |= LinkAttributes::kAdminKnown;
      }
    }
    std::span<const i64> srlgs;
    if (attrs && attrs->srlg) {
      f |= LinkAttributes::kSrlgKnown;
      srlgs = *attrs->srlg;
    }
    a_.flags.push_back(f);
    a_.admin_group.push_back(admin);
    lists_.push_back(srlgs);
    local_id_.push_back(attrs && attrs->lsattr_local_link_id ? *attrs->lsattr_local_link_id : 0);
  }

  // Each link's SRLGs sorted and without repeats.
  void copy_srlgs() {
    const u32 n = v_.link_count();
    a_.first_srlg.reserve(n + 1);
    a_.first_srlg.push_back(0);
    a_.srlgs.reserve(2 * n);
    constexpr u32 kAhead = 8;
    for (u32 k = 0; k < n; ++k) {
      if (k + kAhead < n) __builtin_prefetch(lists_[k + kAhead].data());
      const std::span<const i64> list = lists_[k];
      if (!list.empty()) {
        const auto first = static_cast<std::ptrdiff_t>(a_.srlgs.size());
        a_.srlgs.insert(a_.srlgs.end(), list.begin(), list.end());
        if (list.size() > 1) {
          std::sort(a_.srlgs.begin() + first, a_.srlgs.end());
          a_.srlgs.erase(std::unique(a_.srlgs.begin() + first, a_.srlgs.end()), a_.srlgs.end());
        }
      }
      a_.first_srlg.push_back(static_cast<u32>(a_.srlgs.size()));
    }
  }

  // The companion of a link is the first other link of the same list (another route key) with
  // BGP-LS attributes and the same local link id. Route keys are read only within a group of
  // links that share a local link id.
  void find_companions(u32 first, u32 end) {
    by_id_.clear();  // (local link id, link index): sorted, list order kept among equal ids
    for (u32 k = first; k < end; ++k) {
      if (a_.flags[k] & LinkAttributes::kHasLocalLinkId) by_id_.emplace_back(local_id_[k], k);
    }
    if (by_id_.size() < 2) return;
    std::sort(by_id_.begin(), by_id_.end());
    for (std::size_t i = 0; i < by_id_.size();) {
      std::size_t j = i;
      while (j < by_id_.size() && by_id_[j].first == by_id_[i].first) ++j;
      for (std::size_t a = i; j - i > 1 && a < j; ++a) {
        const std::string& key = v_.links[by_id_[a].second]->route_key;
        for (std::size_t b = i; b < j; ++b) {
          if (b != a && v_.links[by_id_[b].second]->route_key != key) {
            a_.companion[by_id_[a].second] = static_cast<i32>(by_id_[b].second);
            break;
          }
        }
      }
      i = j;
    }
  }

  const CompiledView& v_;
  LinkAttributes a_;
  std::vector<std::span<const i64>> lists_;
  std::vector<i32> local_id_;
  std::vector<std::pair<i32, u32>> by_id_;
};

}  // namespace

LinkAttributes build_link_attributes(const CompiledView& view) { return Builder(view).build(); }

}  // namespace qv
