#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace qv::json {

// Appends s as a JSON string: quote and backslash escaped, \b \t \n \f \r, other control characters
// as \u00xx with lowercase hex; everything else (slash, DEL, non-ASCII) unchanged.
void append_string(std::string& out, std::string_view s);

template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace qv::json
