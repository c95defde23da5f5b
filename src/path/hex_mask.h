#pragma once

#include <optional>
#include <string_view>

#include "common/ints.h"

namespace qv {

// Reads an affinity bit mask such as "0x80": the first two bytes (the literal's prefix) are skipped
// unread, the rest must be one or more hexadecimal digits whose value fits in 64 bits. Anything
// else, including a text of fewer than three bytes, has no reading.
std::optional<u64> parse_hex_mask(std::string_view text);

}  // namespace qv
