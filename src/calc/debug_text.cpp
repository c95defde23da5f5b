/*
 * Renders an optional text in the multi-line Some/None debug form, escaping quotes, backslashes
 * and control characters.
 */
#include "calc/debug_text.h"

#include <cstdio>

namespace qv {

std::string optional_text_form(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\n    \"";
  for (unsigned char c : *text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\",\n)";
  return out;
}

}  // namespace qv
