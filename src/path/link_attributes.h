#pragma once

// The link data that only constrained runs read (affinities, SRLGs, local link ids and companion
// links, IPv4 neighbours for RSVP-TE), kept apart from the compiled view and read from the store
// on first use: a recalculation run without constrained runs never pays for the extra cache lines
// of every link record.

#include <cstdint>
#include <span>
#include <vector>

#include "common/ints.h"

namespace qv {

struct CompiledView;

struct LinkAttributes {
  // Flags.
  static constexpr std::uint8_t kHasLocalLinkId = 1;
  static constexpr std::uint8_t kHasIpv4Neighbor = 2;
  static constexpr std::uint8_t kAdminKnown = 4;  // admin group present and readable as a mask
  static constexpr std::uint8_t kSrlgKnown = 8;   // SRLG list present (possibly empty)

  // Per link, by the view's link index.
  std::vector<std::uint8_t> flags;
  std::vector<u64> admin_group;
  std::vector<u32> first_srlg;  // link k's sorted, distinct SRLGs are srlgs[first_srlg[k]..]
  std::vector<i64> srlgs;
  std::vector<i32> companion;  // IS-IS: the companion link's index, -1 when none

  std::span<const i64> srlgs_of(u32 link) const {
    return {srlgs.data() + first_srlg[link], srlgs.data() + first_srlg[link + 1]};
  }
};

LinkAttributes build_link_attributes(const CompiledView& view);

}  // namespace qv
