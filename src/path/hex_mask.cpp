#include "path/hex_mask.h"

namespace qv {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<u64> parse_hex_mask(std::string_view text) {
  if (text.size() < 3) return std::nullopt;
  // No sign: "0x+1" is as unreadable as "0x-1".
  std::string_view digits = text.substr(2);
  u64 value = 0;
  for (char c : digits) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    if (value > (~u64{0} >> 4)) return std::nullopt;  // one more digit would pass 2^64
    value = (value << 4) | static_cast<u64>(d);
  }
  return value;
}

}  // namespace qv
