#pragma once

// Cyclic allocator of the indexes of generated policies. A name keeps its index until it is
// removed; a new name takes the first free index from the cursor on, wrapping at `max_id`, so a
// freed index is not handed out again at once.

#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/ints.h"

namespace qv {

struct PolicyIdManager {
  std::map<std::string, i32> policy_ids;
  std::unordered_set<i32> used_ids;  // exactly the values of policy_ids
  i32 next_id = 0;                   // first index to try for the next new name
  i32 min_id = 0;
  i32 max_id = 0;  // inclusive

  PolicyIdManager(i32 min, i32 max) : next_id(min), min_id(min), max_id(max) {}

  // The name's index, allocated when the name is new; none (with a line on standard error) when
  // every index of the range is in use.
  std::optional<i32> get_policy_index(const std::string& name);

  // Forgets the name and frees its index; false when the name was not known. The cursor stays.
  bool remove_policy_id(const std::string& name);
};

}  // namespace qv
