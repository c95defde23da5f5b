#pragma once

// Cyclic allocator of the indexes of generated policies. A name keeps its index until it is
// removed; a new name takes the first free index from the cursor on, wrapping at `max_id`, so a
// freed index is not handed out again at once.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"

namespace qv {

struct PolicyIdManager {
  std::map<std::string, i32> policy_ids;
  // Bit i of the bitmap is set when min_id + i is assigned: exactly the values of policy_ids.
  // Words past the end are all clear; the bitmap grows with the highest index assigned.
  std::vector<u64> used_words;
  std::size_t used_count = 0;
  i32 next_id = 0;  // first index to try for the next new name
  i32 min_id = 0;
  i32 max_id = 0;  // inclusive; at least min_id

  PolicyIdManager(i32 min, i32 max) : next_id(min), min_id(min), max_id(max) {}

  // The name's index, allocated when the name is new; none when every index of the range is in use
  // (the template expansion reports those once for all its policies). A full range moves the cursor
  // one place, as a search that probed once round the range and one further would.
  std::optional<i32> get_policy_index(const std::string& name);

  // Forgets the name and frees its index; false when the name was not known. The cursor stays.
  bool remove_policy_id(const std::string& name);

  bool in_use(i32 index) const;
};

}  // namespace qv
