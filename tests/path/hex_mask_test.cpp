#include "path/hex_mask.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qv::parse_hex_mask;
using qv::u64;

TEST(HexMask, Readings) {
  struct Case {
    std::string text;
    std::optional<u64> value;
  };
  const Case cases[] = {
      {"0x80", 0x80},
      {"0x0", 0},
      {"0XaBcD", 0xabcd},
      {"xx1f", 0x1f},                   // the two leading bytes are not inspected
      {"0x0000000000000000000001", 1},  // leading zeros do not count towards the width
      {"0xffffffffffffffff", ~u64{0}},
      {"0x10000000000000000", std::nullopt},  // 2^64
      {"0x1ffffffffffffffff", std::nullopt},
      {"", std::nullopt},
      {"8", std::nullopt},
      {"0x", std::nullopt},
      {"0x+", std::nullopt},
      {"0x+1", std::nullopt},  // a sign is refused like "0x-1"
      {"0x+1f", std::nullopt},
      {"0x++1", std::nullopt},
      {"0x-1", std::nullopt},
      {"0x 1", std::nullopt},
      {"0x1 ", std::nullopt},
      {"0x1g", std::nullopt},
      {"0x0x1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_mask(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
