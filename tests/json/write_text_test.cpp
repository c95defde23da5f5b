/*
 * Checks the JSON text writer in two ways. append_double must give the shortest text that reads
 * back as the same double, with the sign of zero kept. compact_text must print parsed values with
 * no whitespace. The first test feeds each writer output back through parse, so the writer and
 * parser must agree.
 */
#include "json/write_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/parse.h"

namespace {

using qv::json::append_double;
using qv::json::compact_text;
using qv::json::parse;

// Wraps append_double, which appends to a string, so each case compares a fresh result.
std::string double_text(double v) {
  std::string out;
  append_double(out, v);
  return out;
}

TEST(WriteText, DoubleIsTheShortestTextThatReadsBackAsADouble) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep a trailing .0, as in 100.0 and 2^53, so the text parses back as a double
  // rather than an integer. Very large and very small magnitudes switch to exponent form.
  const Case cases[] = {
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {123456789.125, "123456789.125"},
      {9007199254740992.0, "9007199254740992.0"},  // 2^53
  };
  for (const auto& c : cases) {
    std::string text = double_text(c.value);
    EXPECT_EQ(text, c.text);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_TRUE(back->is_double()) << text;
    EXPECT_EQ(back->get_double(), c.value) << text;
    // The value check alone cannot tell -0.0 from 0.0 because they compare equal, so the sign bit
    // is checked separately.
    EXPECT_EQ(std::signbit(back->get_double()), std::signbit(c.value)) << text;
  }
}

TEST(WriteText, CompactTextOfParsedValues) {
  struct Case {
    const char* input;
    const char* text;
  };
  // Integer input stays integer text, up to the unsigned 64-bit maximum and including -12. A
  // fraction or exponent gives a double, so 1e2 becomes 100.0. Objects keep their input key order,
  // b before a, and the control character is written back escaped.
  const Case cases[] = {
      {"1.5", "1.5"},
      {"1.5E0", "1.5"},
      {"-0", "-0.0"},
      {"1e2", "100.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-12", "-12"},
      {R"( [ true , null , "a\"\u0001" ] )", R"([true,null,"a\"\u0001"])"},
      {R"({"b": {"x": [1, 2.0]}, "a": "/"})", R"({"b":{"x":[1,2.0]},"a":"/"})"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    ASSERT_TRUE(v.ok()) << c.input;
    EXPECT_EQ(compact_text(*v), c.text) << c.input;
  }
}

}  // namespace
