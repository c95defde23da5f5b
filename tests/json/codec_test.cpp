/*
 * Tests the field-list JSON codec on two records, Outer and Inner, which are registered through
 * QV_FIELDS. Reading accepts a record either as an object keyed by field name or as an array with
 * one element per field in declaration order. Reading rejects wrong kinds, out-of-range integers
 * and non-canonical integer map keys, and one bad part fails the whole read. The tests also check
 * the writer's exact key order and string escaping, compare append_string with a byte-by-byte
 * reference, check that digest_of tells records apart, and check that values survive a write
 * followed by a read.
 */
#include "json/codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record_digest.h"
#include "support/json_text.h"

namespace {

struct Inner {
  std::int32_t a = 0;
  std::optional<std::string> b;
  bool operator==(const Inner&) const = default;
};

struct Outer {
  std::string name;
  std::optional<std::int32_t> i32;
  std::optional<std::int64_t> i64;
  std::optional<bool> flag;
  std::optional<Inner> inner;
  std::optional<std::vector<Inner>> list;
  std::optional<std::map<std::string, std::int32_t>> by_text;
  std::optional<std::map<std::int32_t, std::vector<std::string>>> by_int;
  bool operator==(const Outer&) const = default;
};

}  // namespace

// The field order given here is the element order of the array form and the key order the writer
// uses.
QV_FIELDS(Inner, QV_F(a), QV_F(b));
QV_FIELDS(Outer, QV_F(name), QV_F(i32), QV_F(i64), QV_F(flag), QV_F(inner), QV_F(list),
          QV_F(by_text), QV_F(by_int));

namespace {

using qv::json::parse;
using qv::json::read;
using qv::json::to_json;

qv::Result<Outer> read_text(const std::string& text) { return qv::test::read_text<Outer>(text); }

struct ReadCase {
  const char* text;
  bool ok;
};

TEST(Codec, ReadRules) {
  // Reading is strict about several things. Keys match case-sensitively after escapes are decoded.
  // Unknown keys are skipped whatever they hold. name may not be null or missing. Integers must be
  // integer literals within the field's range, so 1.0, 1e0 and -0 all fail. Bools and strings are
  // never converted from other kinds. The array forms need exactly as many elements as there are
  // fields: 8 for Outer and 2 for Inner. An object-form Inner must still carry a.
  const ReadCase cases[] = {
      {R"({"name":"x"})", true},
      {R"({"name":null})", false},
      {R"({})", false},
      {R"([])", false},
      {R"({"Name":"x"})", false},
      {R"({"nam\u0065":"x"})", true},
      {R"({"name":"x","unknown":[[[1.5,null,{"a":-0}]]]})", true},
      {R"({"name":"x","i32":2147483647})", true},
      {R"({"name":"x","i32":-2147483648})", true},
      {R"({"name":"x","i32":2147483648})", false},
      {R"({"name":"x","i32":-2147483649})", false},
      {R"({"name":"x","i32":1.0})", false},
      {R"({"name":"x","i32":1e0})", false},
      {R"({"name":"x","i32":-0})", false},
      {R"({"name":"x","i32":"7"})", false},
      {R"({"name":"x","i64":9223372036854775807})", true},
      {R"({"name":"x","i64":-9223372036854775808})", true},
      {R"({"name":"x","i64":9223372036854775808})", false},
      {R"({"name":"x","i64":18446744073709551616})", false},
      {R"({"name":"x","flag":1})", false},
      {R"({"name":"x","flag":"true"})", false},
      {R"({"name":7})", false},
      {R"({"name":"x","inner":[5,null]})", true},
      {R"({"name":"x","inner":[5]})", false},
      {R"({"name":"x","inner":[5,null,null]})", false},
      {R"({"name":"x","inner":{"b":"y"}})", false},
      {R"({"name":"x","list":{}})", false},
      {R"({"name":"x","list":[null]})", false},
      {R"({"name":"x","by_text":[]})", false},
      {R"({"name":"x","by_text":{"k":null}})", false},
      {R"({"name":"x","by_int":{"3":[],"0":[],"-7":[],"-2147483648":["a"]}})", true},
      {R"(["x",null,null,null,null,null,null,null])", true},
      {R"(["x",null,null,null,null,null,null])", false},
      {R"(["x",null,null,null,null,null,null,null,null])", false},
      {R"("x")", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text(c.text).ok(), c.ok) << c.text;
  }
}

TEST(Codec, RefusedIntegerKeysFailTheWholeMap) {
  // Only canonical decimal keys within int32 range are accepted. Leading zeros, signs such as +,
  // spaces, the empty key, hex and exponents are all refused, and one such key makes the whole
  // record fail even though the key "1" beside it is valid.
  for (const char* key :
       {"03", "+3", "3.0", "1e1", "-0", "0x10", "2147483648", "", " 3", "3 ", "-2147483649"}) {
    std::string text = std::string(R"({"name":"x","by_int":{"1":[],")") + key + R"(":[]}})";
    EXPECT_FALSE(read_text(text).ok()) << key;
  }
}

TEST(Codec, RepeatedKeyKeepsLastValue) {
  // The second name wins, and the later null clears i32 rather than leaving the earlier 1 in
  // place.
  auto r = read_text(R"({"name":"a","name":"b","i32":1,"i32":null})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "b");
  EXPECT_FALSE(r->i32.has_value());
}

TEST(Codec, NestedArrayFormInsideObjectAndReverse) {
  // Array and object forms can be mixed at any depth: inner is an object inside the array form,
  // and list holds an array-form Inner followed by an object-form one.
  auto r = read_text(R"(["x",1,null,true,{"a":2},[[3,"q"],{"a":4}],null,null])");
  ASSERT_TRUE(r.ok()) << r.reason();
  EXPECT_EQ(r->inner, (Inner{2, std::nullopt}));
  ASSERT_TRUE(r->list.has_value());
  EXPECT_EQ((*r->list)[0], (Inner{3, "q"}));
  EXPECT_EQ((*r->list)[1], (Inner{4, std::nullopt}));
}

TEST(Codec, WritesEveryKeyInOrderWithNullsAndQuotedIntegerKeys) {
  Outer o;
  o.name = "n";
  o.list = std::vector<Inner>{};
  o.by_text = std::map<std::string, std::int32_t>{};
  o.by_int = std::map<std::int32_t, std::vector<std::string>>{{-1, {"p"}}};
  // Fields that are not set are still written, as null. Empty containers are written as [] and {},
  // and an int32 key is written as a quoted string.
  EXPECT_EQ(to_json(o), R"({"name":"n","i32":null,"i64":null,"flag":null,"inner":null,"list":[],)"
                        R"("by_text":{},"by_int":{"-1":["p"]}})");
}

TEST(Codec, EscapesTextExactly) {
  Outer o;
  // The explicit length of 13 keeps every byte, including the control characters. Only the start
  // of the output is compared, because the other fields follow.
  o.name = std::string("\t\"\\\x01/\xc3\xa9\x7f\x1f\b\f\n\r", 13);
  std::string expected =
      std::string(R"({"name":"\t\"\\\u0001/)") + "\xc3\xa9\x7f" + R"(\u001f\b\f\n\r",)";
  EXPECT_EQ(to_json(o).substr(0, expected.size()), expected);
}

// Each character on its own, as the writer escaped texts before it scanned eight bytes at a time.
std::string escaped_one_by_one(std::string_view s) {
  std::string out = "\"";
  // unsigned char keeps the high bytes positive, so they skip the c < 0x20 branch and are copied
  // as they are.
  for (unsigned char c : s) {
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
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Every byte value at every place of texts up to three words long, among plain and high bytes.
TEST(Codec, EscapesEveryByteAtEveryPlace) {
  // Lengths 1 to 24 cover one, two and three 8-byte words and every partial word, so each byte is
  // tested at every offset, including the last one. That is 300 positions times 256 byte values.
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        // Every third byte is set to 0xc3, so high bytes sit beside the byte under test in each
        // word.
        for (std::size_t i = 0; i < length; i += 3) text[i] = '\xc3';
        text[at] = static_cast<char>(byte);
        std::string out;
        qv::json::append_string(out, text);
        ASSERT_EQ(out, escaped_one_by_one(text))
            << "length " << length << " byte " << byte << " at " << at;
      }
    }
  }
}

// A copy keeps the digest; changing any one part of the record changes it.
TEST(RecordDigest, EveryPartCounts) {
  // Every optional is set and every container is non-empty, so that each change below alters a
  // part that is present.
  const Outer base{"n",
                   1,
                   2,
                   true,
                   Inner{3, "x"},
                   std::vector<Inner>{{4, std::nullopt}},
                   std::map<std::string, std::int32_t>{{"k", 5}},
                   std::map<std::int32_t, std::vector<std::string>>{{6, {"v", ""}}}};
  const auto digest = qv::json::digest_of(base);
  EXPECT_EQ(qv::json::digest_of(Outer(base)), digest);
  const std::vector<std::function<void(Outer&)>> changes = {
      [](Outer& o) { o.name = "m"; },
      [](Outer& o) { o.name = ""; },
      [](Outer& o) { o.i32.reset(); },
      [](Outer& o) { o.i32 = 0; },
      [](Outer& o) { o.i64 = -2; },
      [](Outer& o) { o.flag = false; },
      [](Outer& o) { o.flag.reset(); },
      [](Outer& o) { o.inner->a = 0; },
      [](Outer& o) { o.inner->b.reset(); },
      [](Outer& o) { o.inner->b = ""; },
      [](Outer& o) { o.inner.reset(); },
      [](Outer& o) { o.list->push_back({}); },
      [](Outer& o) { o.list->front().b = ""; },
      [](Outer& o) { o.list->clear(); },
      [](Outer& o) {
        o.by_text = std::map<std::string, std::int32_t>{{"j", 5}};
      },
      [](Outer& o) { o.by_text->at("k") = 0; },
      [](Outer& o) { o.by_int->at(6).back() = "v"; },
      [](Outer& o) { o.by_int->at(6) = {"v"}; },
      [](Outer& o) {
        // The key changes and the value stays the same, so map keys must take part in the digest.
        o.by_int = std::map<std::int32_t, std::vector<std::string>>{{7, {"v", ""}}};
      },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Outer changed = base;
    changes[i](changed);
    EXPECT_NE(qv::json::digest_of(changed), digest) << "change " << i;
  }
}

TEST(Codec, RoundTripOfFullRecord) {
  // Extreme values are included: INT64_MIN, INT32_MIN as a map key, an empty string key, a key
  // holding a quote, an empty vector and an empty optional string.
  Outer o{"name",
          -5,
          INT64_MIN,
          false,
          Inner{1, "x"},
          std::vector<Inner>{{2, std::nullopt}, {3, ""}},
          std::map<std::string, std::int32_t>{{"a\"b", 1}, {"", 2}},
          std::map<std::int32_t, std::vector<std::string>>{{0, {}}, {INT32_MIN, {"z"}}}};
  auto back = read_text(to_json(o));
  ASSERT_TRUE(back.ok()) << back.reason();
  EXPECT_EQ(*back, o);
  // Changing the copy's list must leave the original alone, so copying a record copies its vector
  // rather than sharing it.
  Outer copy = o;
  copy.list->front().a = 99;
  EXPECT_EQ(o.list->front().a, 2);
}

TEST(Codec, OneBadRecordFailsTheWholeList) {
  // The text itself is valid JSON. It is only the third element's numeric name that makes reading
  // the list of records fail.
  auto v = parse(R"([{"name":"a"},{"name":"b"},{"name":1}])");
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(read<std::vector<Outer>>(*v).ok());
}

}  // namespace
