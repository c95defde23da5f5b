/*
 * Writes compact JSON text: strings with escapes, doubles that stay doubles, and whole parsed
 * value trees. Escaping first skips, eight bytes at a time, the leading run of whole words that
 * need no escape, then checks the remaining bytes one by one. append_value switches on the value's
 * kind and recurses into arrays and objects; object keys go through append_string like any other
 * string.
 */
#include "json/write_text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv::json {

namespace {

// Whether any of the eight bytes is a control character, '"' or '\\'. Each test is exact as a
// whole: (x - n) & ~x has a high bit set only when some byte of x is below n (n <= 0x80).
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // XOR with the byte repeated in all eight places turns each byte equal to '"' into zero, so the
  // below-1 test finds it.
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash)) &
         kHigh;
}

bool escaped(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Where the first eight bytes start that may hold one to escape: most texts need no escape.
std::size_t clean_words(std::string_view s) {
  std::size_t clean = 0;
  // Only whole words are tested. The word that failed and any tail under eight bytes are left to
  // the byte loop; a clean 20-byte text gives 16.
  for (std::uint64_t w; clean + 8 <= s.size(); clean += 8) {
    std::memcpy(&w, s.data() + clean, 8);
    if (needs_escape(w)) break;
  }
  return clean;
}

}  // namespace

bool plain_string(std::string_view s) {
  for (std::size_t i = clean_words(s); i < s.size(); ++i) {
    if (escaped(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Reserves for the case with no escapes; each escape makes the string grow past this.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Starts at 0, not at the clean prefix, so the bytes skipped by clean_words go out with the
  // first run or the final append.
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  for (std::size_t i = clean_words(s); i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!escaped(c)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_double(std::string& out, double v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  // 100.0 is written by to_chars as "100" and gets ".0"; "1e+300" has an 'e' and stays as it is.
  // inf and nan are excluded by the isfinite test.
  if (std::isfinite(v) && text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      append_integer(out, v.get_int64());
      break;
    case boost::json::kind::uint64:
      append_integer(out, v.get_uint64());
      break;
    case boost::json::kind::double_:
      append_double(out, v.get_double());
      break;
    case boost::json::kind::string:
      append_string(out, std::string_view(v.get_string().data(), v.get_string().size()));
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const Value& x : v.get_array()) {
        if (!first) out += ',';
        first = false;
        append_value(out, x);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        append_string(out, std::string_view(kv.key().data(), kv.key().size()));
        out += ':';
        append_value(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

std::string compact_text(const Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

}  // namespace qv::json
