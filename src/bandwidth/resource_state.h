#pragma once

// The bandwidth state of one link or egress peer as the reservation and the release read it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"

namespace qv {

using Listing = std::map<i32, std::vector<std::string>>;

// The unreserved values, or null when the record carries none.
inline const std::vector<i64>* unreserved_values(const IgpLink& link) {
  if (!link.bgp_ls_attributes || !link.bgp_ls_attributes->unreserved_bandwidth) return nullptr;
  return &*link.bgp_ls_attributes->unreserved_bandwidth;
}
inline const std::vector<i64>* unreserved_values(const ConfiguredEgressPeer& peer) {
  return peer.unreserved_bandwidth ? &*peer.unreserved_bandwidth : nullptr;
}

// Bandwidth sums stop at the ends of the signed 64-bit range instead of wrapping.
inline i64 saturating_add(i64 a, i64 b) {
  i64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
inline i64 saturating_sub(i64 a, i64 b) {
  i64 difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// The positions from `from` to 7 that the list holds: [first, end).
struct PriorityRange {
  std::size_t first;
  std::size_t end;
};
inline PriorityRange priorities_from(i32 from, std::size_t list_size) {
  std::size_t end = list_size < 8 ? list_size : 8;
  std::size_t first = from < 0 ? 0 : static_cast<std::size_t>(from);
  return {first < end ? first : end, end};
}

}  // namespace qv
