/*
 * Checks which number kinds parse produces and which inputs it rejects or accepts at the edges:
 * surrogates, invalid UTF-8, nesting depth, trailing text and duplicate keys.
 */
#include "json/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::json::parse;

TEST(Parse, NumberKinds) {
  struct Case {
    const char* text;
    boost::json::kind kind;
  };
  // -0 is read as a double, not an integer. Integers above int64 range up to 2^64-1 become uint64,
  // and anything beyond that becomes a double. An underflow such as 1e-400 is still accepted.
  const Case cases[] = {
      {"0", boost::json::kind::int64},
      {"-0", boost::json::kind::double_},
      {"1.0", boost::json::kind::double_},
      {"1e3", boost::json::kind::double_},
      {"2E+1", boost::json::kind::double_},
      {"-9223372036854775808", boost::json::kind::int64},
      {"-9223372036854775809", boost::json::kind::double_},
      {"18446744073709551615", boost::json::kind::uint64},
      {"18446744073709551616", boost::json::kind::double_},
      {"1e-400", boost::json::kind::double_},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
}

TEST(Parse, Failures) {
  const std::string bad[] = {
      "",
      "[1] x",
      "[1,]",
      "\"\\ud800\"",
      "\"\\udc00x\"",
      "\"\xff\"",
      "\"\xc3\"",
      "1e400",
      "[-1e309]",
      "{\"ignored\":[1" + std::string(400, '0') + "]}",
      std::string(128, '[') + std::string(128, ']'),
      std::string(100000, '['),
      "{\"a\":1,}",
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(parse(text).ok()) << text.substr(0, 40);
  }
}

TEST(Parse, AcceptedEdges) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')).ok());
  EXPECT_TRUE(parse(" [1] \n").ok());
  EXPECT_TRUE(parse("\"\\ud83d\\ude00\"").ok());
  // Duplicate keys collapse into one entry that holds the last value.
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_object().size(), 2u);
  EXPECT_EQ(v->as_object().at("a").as_int64(), 3);
  EXPECT_TRUE(parse("\"" + std::string(10'000'000, 'x') + "\"").ok());
}

}  // namespace
