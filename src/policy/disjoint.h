#pragma once

// Disjointness settings and explicit hops of a candidate path.

#include <optional>
#include <string>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

struct Disjoint {
  i32 disjoint_group_id = 0;
  bool link = false;
  bool node = false;
  bool srlg = false;
  std::optional<i64> srlg_ignore_range_min;
  std::optional<i64> srlg_ignore_range_max;
  bool operator==(const Disjoint&) const = default;
};

// One explicit-path hop. `index_type` is "loose", "strict" or "exclude", compared exactly by the
// path computations; the reader takes any text. Hops are used in list order, not by `index`.
struct ExplicitPathIndex {
  std::optional<i32> index;
  std::optional<std::string> index_type;
  std::optional<std::string> ip_address;
  bool operator==(const ExplicitPathIndex&) const = default;
};

// True when the SRLG value lies in the ignore range (both ends inclusive). The range counts only
// when both ends are present; with min above max it ignores nothing.
inline bool srlg_ignored(const Disjoint& d, i64 value) {
  return d.srlg_ignore_range_min && d.srlg_ignore_range_max && *d.srlg_ignore_range_min <= value &&
         value <= *d.srlg_ignore_range_max;
}

}  // namespace qv

QV_FIELDS(qv::Disjoint, QV_F(disjoint_group_id), QV_F(link), QV_F(node), QV_F(srlg),
          QV_F(srlg_ignore_range_min), QV_F(srlg_ignore_range_max));
QV_FIELDS(qv::ExplicitPathIndex, QV_F(index), QV_F(index_type), QV_F(ip_address));
