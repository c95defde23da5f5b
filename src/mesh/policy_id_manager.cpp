#include "mesh/policy_id_manager.h"

#include <cstdio>

namespace qv {

std::optional<i32> PolicyIdManager::get_policy_index(const std::string& name) {
  if (auto it = policy_ids.find(name); it != policy_ids.end()) return it->second;
  auto advance = [this](i32 from) { return from == max_id ? min_id : from + 1; };
  // 64-bit so that a range spanning all of i32 cannot overflow.
  const i64 range = static_cast<i64>(max_id) - static_cast<i64>(min_id) + 1;
  i32 candidate = next_id;
  i64 in_use = 0;
  while (used_ids.contains(candidate)) {
    next_id = advance(candidate);
    candidate = next_id;
    if (++in_use > range) {
      std::fputs("Policy-server: Reached the max number of policy IDs, unable to assign a new ID\n",
                 stderr);
      std::fflush(stderr);
      return std::nullopt;
    }
  }
  policy_ids.emplace(name, candidate);
  used_ids.insert(candidate);
  next_id = advance(candidate);
  return candidate;
}

bool PolicyIdManager::remove_policy_id(const std::string& name) {
  auto it = policy_ids.find(name);
  if (it == policy_ids.end()) return false;
  used_ids.erase(it->second);
  policy_ids.erase(it);
  return true;
}

}  // namespace qv
