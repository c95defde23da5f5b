#pragma once

// The unreserved bandwidth of every link of a compiled view, copied once per recalculation run
// into flat arrays: reading it from the store records costs a few cache misses per link, which at
// tens of thousands of nodes dominated the bandwidth-constrained runs. The copy stays exact because
// every write goes through write_unreserved (topology/bandwidth_write.h), which the view cache
// forwards here (bandwidth_written).

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "common/ints.h"
#include "topology/igp_link.h"

namespace qv {

struct CompiledView;

class LinkBandwidth {
 public:
  static constexpr std::size_t kPriorities = 8;

  explicit LinkBandwidth(const CompiledView& view);

  // The bandwidth test of a link: true when `bandwidth` fits the unreserved value at
  // `setup_priority`. A link without a list fails; a priority outside its list prints the
  // diagnostic line and passes.
  bool admits(u32 link, i32 setup_priority, i64 bandwidth) const {
    if (setup_priority >= 0 && setup_priority < static_cast<i32>(kPriorities)) {
      const i64 free = values_[static_cast<std::size_t>(setup_priority) * links_ + link];
      if (free != kLook) return free >= bandwidth;
    }
    return admits_otherwise(link, setup_priority, bandwidth);
  }

  // Mirrors a write into the store, when the link is one of the view's.
  void written(const IgpLink& link, std::size_t priority, i64 value);

 private:
  // Stands for a value that is not there (no list, or a short one), or is this very number: the
  // test then looks at the list's length.
  static constexpr i64 kLook = std::numeric_limits<i64>::min();

  bool admits_otherwise(u32 link, i32 setup_priority, i64 bandwidth) const;

  const CompiledView& view_;
  u32 links_ = 0;
  // Priority p of link k at values_[p * links_ + k]: one priority's values are contiguous, and a
  // run tests a single priority.
  std::unique_ptr<i64[]> values_;
  std::vector<i32> length_;  // per link: the list's length, -1 when there is none
  // The first link record of each node's list (the list is one array) and that node's index,
  // ordered by address: finds the view index of a written link.
  std::vector<std::pair<const IgpLink*, u32>> lists_;
};

}  // namespace qv
