#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include "json/parse.h"

namespace qv::json {

// Appends s as a JSON string: quote and backslash escaped, \b \t \n \f \r, other control characters
// as \u00xx with lowercase hex; everything else (slash, DEL, non-ASCII) unchanged.
void append_string(std::string& out, std::string_view s);

// Whether append_string would write s between quotes as it is (no byte needs an escape).
bool plain_string(std::string_view s);

template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Appends the shortest text that reads back as v, with ".0" added when that text would read as an
// integer (1.5, 100.0, -0.0, 1e+300), so that a double stays a double. The one writer of doubles.
void append_double(std::string& out, double v);

// Appends the compact JSON text of a parsed value: no spaces, object keys in their stored order.
void append_value(std::string& out, const Value& v);

// The compact JSON text of a parsed value.
std::string compact_text(const Value& v);

}  // namespace qv::json
