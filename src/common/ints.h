#pragma once

#include <cstdint>

namespace qv {

using i32 = std::int32_t;
using i64 = std::int64_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Cost that means "not reachable" in distances and metrics.
inline constexpr i32 kUnreachable = 2147483647;

}  // namespace qv
