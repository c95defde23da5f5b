/*
 * Parses a JSON object key into the integer key of an integer-keyed map, accepting only the
 * canonical decimal text.
 */
#include "json/codec.h"

namespace qv::json {

std::optional<std::int32_t> parse_integer_key(std::string_view key) {
  std::string_view digits = key;
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  if (negative && digits == "0") return std::nullopt;
  // Ten digits cannot overflow int64. "2147483648" is parsed and then rejected by the range check,
  // while "-2147483648" is accepted.
  std::int64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + (c - '0');
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace qv::json
