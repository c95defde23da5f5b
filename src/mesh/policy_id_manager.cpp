#include "mesh/policy_id_manager.h"

#include <bit>

namespace qv {

namespace {

constexpr u64 kWordBits = 64;

// Offsets from min_id are 64-bit so that a range spanning all of i32 cannot overflow.
u64 offset_of(const PolicyIdManager& ids, i32 index) {
  return static_cast<u64>(static_cast<i64>(index) - static_cast<i64>(ids.min_id));
}

u64 range_size(const PolicyIdManager& ids) {
  return static_cast<u64>(static_cast<i64>(ids.max_id) - static_cast<i64>(ids.min_id) + 1);
}

i32 index_at(const PolicyIdManager& ids, u64 offset) {
  return static_cast<i32>(static_cast<i64>(ids.min_id) + static_cast<i64>(offset));
}

i32 after(const PolicyIdManager& ids, i32 index) {
  return index == ids.max_id ? ids.min_id : index + 1;
}

// The first clear offset in [from, limit), if any.
std::optional<u64> first_clear(const std::vector<u64>& words, u64 from, u64 limit) {
  u64 pos = from;
  while (pos < limit) {
    const u64 w = pos / kWordBits;
    if (w >= words.size()) return pos;
    const u64 clear = ~words[w] & (~u64{0} << (pos % kWordBits));
    if (clear != 0) {
      const u64 found = w * kWordBits + static_cast<u64>(std::countr_zero(clear));
      if (found < limit) return found;
      return std::nullopt;
    }
    pos = (w + 1) * kWordBits;
  }
  return std::nullopt;
}

void set_bit(std::vector<u64>& words, u64 offset, bool value) {
  const u64 w = offset / kWordBits;
  if (w >= words.size()) {
    if (!value) return;
    words.resize(w + 1, 0);
  }
  const u64 mask = u64{1} << (offset % kWordBits);
  if (value) {
    words[w] |= mask;
  } else {
    words[w] &= ~mask;
  }
}

}  // namespace

bool PolicyIdManager::in_use(i32 index) const {
  if (index < min_id || index > max_id) return false;
  const u64 offset = offset_of(*this, index);
  const u64 w = offset / kWordBits;
  return w < used_words.size() && ((used_words[w] >> (offset % kWordBits)) & 1) != 0;
}

std::optional<i32> PolicyIdManager::get_policy_index(const std::string& name) {
  if (auto it = policy_ids.find(name); it != policy_ids.end()) return it->second;
  const u64 range = range_size(*this);
  if (used_count >= range) {
    // Probing would go once round the range and one place further before giving up.
    next_id = after(*this, next_id);
    return std::nullopt;
  }
  // The first free index from the cursor up, then from the bottom of the range: the order in
  // which probing one index at a time would meet it.
  const u64 cursor = offset_of(*this, next_id);
  std::optional<u64> free = first_clear(used_words, cursor, range);
  if (!free) free = first_clear(used_words, 0, cursor);
  if (!free) return std::nullopt;  // unreachable while used_count matches the bitmap
  const i32 candidate = index_at(*this, *free);
  policy_ids.emplace(name, candidate);
  set_bit(used_words, *free, true);
  ++used_count;
  next_id = after(*this, candidate);
  return candidate;
}

bool PolicyIdManager::remove_policy_id(const std::string& name) {
  auto it = policy_ids.find(name);
  if (it == policy_ids.end()) return false;
  set_bit(used_words, offset_of(*this, it->second), false);
  --used_count;
  policy_ids.erase(it);
  return true;
}

}  // namespace qv
