#pragma once

// Reading message texts the way the engine reads a payload.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/parse.h"

namespace qv::test {

template <class T>
Result<T> read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return value.error();
  return json::read<T>(*value);
}

// Reads, writes and reads back; the second read must equal the first.
template <class T>
T round_trip(std::string_view text) {
  auto first = read_text<T>(text);
  EXPECT_TRUE(first.ok()) << first.reason();
  if (!first) return T{};
  std::string written = json::to_json(*first);
  auto second = read_text<T>(written);
  EXPECT_TRUE(second.ok()) << second.reason() << " in " << written;
  if (second) {
    EXPECT_EQ(*first, *second) << written;
  }
  return *first;
}

}  // namespace qv::test
