/*
 * Tests reading and writing of SID list entries and of lists of them. An entry is accepted only as
 * an object with exactly one case-sensitive tag, "PREFIX" or "ADJ". The tag holds its record
 * either as an object, with keys in any order, or as a positional array. The entry is always
 * written back as the tagged object with keys in a fixed order. The list tests check that order is
 * kept, that one bad entry fails the whole list, and that equality and std::hash agree, including
 * inside std::unordered_set.
 */
#include "policy/sid_list.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "json/codec.h"
#include "json/parse.h"

namespace {

using qv::AdjSidSubObject;
using qv::PrefixSidSubObject;
using qv::SidList;
using qv::SidSubObject;

// Parses first, then reads. A parse error comes back as the result's error, so malformed text and
// a refused entry both show as a failed result.
qv::Result<SidSubObject> read_entry(const std::string& text) {
  auto v = qv::json::parse(text);
  if (!v) return v.error();
  return qv::json::read<SidSubObject>(*v);
}

SidSubObject prefix(std::string af, qv::i32 sid, std::string p) {
  return {PrefixSidSubObject{std::move(af), sid, std::move(p)}};
}

// Takes the local address before the remote one, the order in which the ADJ record's array form
// and its writer place them.
SidSubObject adj(std::string af, qv::i32 sid, std::string local, std::string remote) {
  return {AdjSidSubObject{std::move(af), sid, std::move(local), std::move(remote)}};
}

struct EntryCase {
  const char* text;
  const char* written;  // null: the entry is refused
};

// The written forms show the writer's key order: af, sid_value, then prefix or local_ip and
// remote_ip, whatever the input order. An unknown key inside the record (the "x":[1.5] case) is
// dropped. A key beside the tag, a second tag, an empty object, or a non-object entry is refused.
TEST(SidSubObject, AcceptedAndRefusedForms) {
  const EntryCase cases[] = {
      {R"({"PREFIX":{"af":"ipv4","sid_value":5,"prefix":"p"}})",
       R"({"PREFIX":{"af":"ipv4","sid_value":5,"prefix":"p"}})"},
      {R"({"PREFIX":["ipv4",5,"p"]})", R"({"PREFIX":{"af":"ipv4","sid_value":5,"prefix":"p"}})"},
      {R"({"PREFIX":{"prefix":"p","sid_value":-1,"af":"ipv6"}})",
       R"({"PREFIX":{"af":"ipv6","sid_value":-1,"prefix":"p"}})"},
      {R"({"ADJ":{"remote_ip":"10.0.0.2","local_ip":"10.0.0.1","sid_value":24001,"af":"ipv4"}})",
       R"({"ADJ":{"af":"ipv4","sid_value":24001,"local_ip":"10.0.0.1","remote_ip":"10.0.0.2"}})"},
      {R"({"ADJ":["ipv4",3,"0.0.0.0","0.0.0.0"]})",
       R"({"ADJ":{"af":"ipv4","sid_value":3,"local_ip":"0.0.0.0","remote_ip":"0.0.0.0"}})"},
      {R"({"ADJ":{"af":"ipv6","sid_value":1,"local_ip":"::","remote_ip":"::","x":[1.5]}})",
       R"({"ADJ":{"af":"ipv6","sid_value":1,"local_ip":"::","remote_ip":"::"}})"},
      // A repeated tag is one key after the parse, holding its last value.
      {R"({"PREFIX":{"af":"a","sid_value":1,"prefix":"p"},"PREFIX":["b",2,"q"]})",
       R"({"PREFIX":{"af":"b","sid_value":2,"prefix":"q"}})"},
      {R"({"prefix":{"af":"ipv4","sid_value":5,"prefix":"p"}})", nullptr},
      {R"({"Adj":{"af":"ipv4","sid_value":1,"local_ip":"a","remote_ip":"b"}})", nullptr},
      {R"({"NODE":{"af":"ipv4","sid_value":5,"prefix":"p"}})", nullptr},
      {R"({})", nullptr},
      {R"({"PREFIX":{"af":"ipv4","sid_value":5,"prefix":"p"},"ADJ":["ipv4",3,"a","b"]})", nullptr},
      {R"({"PREFIX":{"af":"ipv4","sid_value":5,"prefix":"p"},"x":1})", nullptr},
      {R"({"PREFIX":null})", nullptr},
      {R"({"ADJ":"ipv4"})", nullptr},
      {R"("PREFIX")", nullptr},
      {R"("ADJ")", nullptr},
      {R"(null)", nullptr},
      {R"(7)", nullptr},
      {R"(true)", nullptr},
      {R"(["PREFIX",{"af":"ipv4","sid_value":5,"prefix":"p"}])", nullptr},
      // The held record's own rules: arity, required keys, integer width.
      {R"({"PREFIX":["ipv4",5]})", nullptr},
      {R"({"PREFIX":{"af":"ipv4","prefix":"p"}})", nullptr},
      {R"({"PREFIX":["ipv4",5,"p","x"]})", nullptr},
      {R"({"ADJ":{"af":"ipv4","sid_value":1,"local_ip":"a"}})", nullptr},
      {R"({"ADJ":["ipv4",1,"a"]})", nullptr},
      {R"({"ADJ":{"af":"ipv4","sid_value":2147483648,"local_ip":"a","remote_ip":"b"}})", nullptr},
      {R"({"ADJ":{"af":"ipv4","sid_value":1.0,"local_ip":"a","remote_ip":"b"}})", nullptr},
      // A prefix record is not an adjacency record, and the reverse.
      {R"({"ADJ":{"af":"ipv4","sid_value":5,"prefix":"p"}})", nullptr},
      {R"({"PREFIX":["ipv4",1,"a","b"]})", nullptr},
  };
  // ASSERT_EQ stops the test at the first case whose acceptance differs, so later cases are not
  // run. Output is compared only for accepted texts.
  for (const auto& c : cases) {
    auto r = read_entry(c.text);
    ASSERT_EQ(r.ok(), c.written != nullptr) << c.text;
    if (r) {
      EXPECT_EQ(qv::json::to_json(*r), c.written) << c.text;
    }
  }
}

// The object form and the array form of the same record must read to equal values, and both must
// equal the entry built directly by prefix().
TEST(SidSubObject, ObjectAndArrayFormsReadAsEqualEntries) {
  auto a = read_entry(R"({"PREFIX":{"af":"ipv4","sid_value":5,"prefix":"p"}})");
  auto b = read_entry(R"({"PREFIX":["ipv4",5,"p"]})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, prefix("ipv4", 5, "p"));
}

// Writing needs no prior read. All-zero addresses are written as given, not left out.
TEST(SidSubObject, ImplicitNullEntryIsWrittenExactly) {
  EXPECT_EQ(qv::json::to_json(adj("ipv4", 3, "0.0.0.0", "0.0.0.0")),
            R"({"ADJ":{"af":"ipv4","sid_value":3,"local_ip":"0.0.0.0","remote_ip":"0.0.0.0"}})");
}

// A list is a JSON array of entries, read in order. The second half shows that a valid first entry
// does not save a list whose later entry, a bare "PREFIX" string, is refused.
TEST(SidList, ReadAndWriteKeepOrderAndOneBadEntryFailsTheList) {
  const std::string text =
      R"([{"ADJ":["ipv4",24001,"10.0.0.1","10.0.0.2"]},{"PREFIX":["ipv4",16002,"2.2.2.2/32"]}])";
  auto v = qv::json::parse(text);
  ASSERT_TRUE(v);
  auto list = qv::json::read<SidList>(*v);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (SidList{adj("ipv4", 24001, "10.0.0.1", "10.0.0.2"),
                            prefix("ipv4", 16002, "2.2.2.2/32")}));
  // An empty list writes as an empty array.
  EXPECT_EQ(qv::json::to_json(SidList{}), "[]");

  auto bad = qv::json::parse(R"([{"PREFIX":["ipv4",1,"p"]},"PREFIX"])");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(qv::json::read<SidList>(*bad));
}

struct PairCase {
  const char* what;
  SidList a;
  SidList b;
  bool equal;
};

// For the unequal pairs the test also requires different hashes. So the entry kind, every field,
// the entry order and the list length must all change the hash value for these inputs.
TEST(SidList, EqualityAndHashAgree) {
  const SidList base{prefix("ipv4", 16001, "1.1.1.1/32"),
                     adj("ipv4", 24001, "10.0.0.1", "10.0.0.2")};
  const PairCase cases[] = {
      {"same entries", base, base, true},
      {"both empty", {}, {}, true},
      {"other order", base, {base[1], base[0]}, false},
      {"shorter", base, {base[0]}, false},
      {"empty against one entry", {}, {base[0]}, false},
      {"kind differs, same af and value",
       {prefix("ipv4", 3, "0.0.0.0")},
       {adj("ipv4", 3, "0.0.0.0", "0.0.0.0")},
       false},
      {"af differs", {prefix("ipv4", 1, "p")}, {prefix("ipv6", 1, "p")}, false},
      {"sid_value differs", {prefix("ipv4", 1, "p")}, {prefix("ipv4", 2, "p")}, false},
      {"prefix differs", {prefix("ipv4", 1, "p")}, {prefix("ipv4", 1, "q")}, false},
      {"local_ip differs", {adj("ipv4", 1, "a", "b")}, {adj("ipv4", 1, "c", "b")}, false},
      {"remote_ip differs", {adj("ipv4", 1, "a", "b")}, {adj("ipv4", 1, "a", "c")}, false},
      {"local and remote swapped", {adj("ipv4", 1, "a", "b")}, {adj("ipv4", 1, "b", "a")}, false},
      {"last entry differs", base, {base[0], adj("ipv4", 24001, "10.0.0.1", "10.0.0.3")}, false},
  };
  const std::hash<SidList> h;
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    if (c.equal) {
      EXPECT_EQ(h(c.a), h(c.b)) << c.what;
    } else {
      EXPECT_NE(h(c.a), h(c.b)) << c.what;
    }
  }
}

// a and b hold the same two entries in opposite order. They are unequal, so the set keeps both.
// a_again equals a and collapses into it, giving size 2.
TEST(SidList, HashSetKeepsOneOfEachGroupOfEqualLists) {
  const SidList a{prefix("ipv4", 16001, "1.1.1.1/32"), prefix("ipv4", 16002, "2.2.2.2/32")};
  const SidList b{prefix("ipv4", 16002, "2.2.2.2/32"), prefix("ipv4", 16001, "1.1.1.1/32")};
  SidList a_again = a;  // equal content, separate storage
  std::unordered_set<SidList> set{a, b, a_again};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(a));
  EXPECT_TRUE(set.contains(b));
}

}  // namespace
