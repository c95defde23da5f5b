#pragma once

#include <boost/json/value.hpp>
#include <string_view>

#include "common/result.h"

namespace qv::json {

using Value = boost::json::value;

// Deepest nesting of arrays and objects a message may have.
inline constexpr int kMaxDepth = 127;

// Parses one message text into a value tree. A repeated key keeps its last value; -0, fractions,
// exponents and integers outside the 64-bit ranges are doubles. Fails on invalid JSON or UTF-8,
// text after the value, nesting deeper than kMaxDepth and numbers beyond the double range.
Result<Value> parse(std::string_view text);

}  // namespace qv::json
