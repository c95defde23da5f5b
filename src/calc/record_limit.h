#pragma once

// How large the record a calculation leaves may be: a policy whose UpdatePolicy record would pass
// the producer's limit could never be published, so its candidate path fails instead.

#include <cstddef>
#include <string>

#include "policy/policy.h"

namespace qv {

// The largest record the engine's producer sends (its message.max.bytes).
inline constexpr std::size_t kPolicyRecordLimit = 1'000'000;

inline constexpr const char* kListsTooLarge = "Segment lists too large to publish";

// Whether the policy's UpdatePolicy record, with room for what the end of its calculation still
// writes (times, route key, next hop, topologies, reason), passes `limit` bytes.
bool exceeds_record_limit(const std::string& name, const Policy& policy, std::size_t limit);

// After a candidate path failed for the size of its lists: they go, and its path chunks too when
// the record still would not fit.
void drop_unpublishable(const std::string& name, Policy& policy, std::size_t limit);

}  // namespace qv
