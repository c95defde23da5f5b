/*
 * Tests how SrPolicy decodes. The policy() helper produces a valid object text and can swap one
 * member's value, so each case changes one field. The cases check integer ranges, how
 * bgp_ls_attributes may be written, the positional array form, and that one bad element fails a
 * whole list.
 */
#include "topology/sr_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.h"

namespace {

using qv::SrPolicy;
using qv::test::read_text;
using qv::test::round_trip;

// replace_key must name a key present in the text. The new value overwrites the old one from just
// after the colon up to the next ',' or '}'. An object value instead runs to its first '}', so
// only flat objects are replaced whole.
std::string policy(const std::string& replace_key = "", const std::string& value = "") {
  std::string text =
      R"({"route_key":"[SP][I0x0][N[c65000][b192.0.2.1]][C[po2][f0][e192.0.2.2][c100][as65000][oa192.0.2.1][di1]]",)"
      R"("protocol_id":9,"autonomous_system":65000,"bgp_router_id":"192.0.2.1",)"
      R"("ipv4_te_router_id":"192.0.2.1","protocol_origin":2,"sr_policy_endpoint":"192.0.2.2",)"
      R"("sr_policy_color":100,"originator_asn":65000,"sr_policy_originator":"192.0.2.1",)"
      R"("discriminator":1,"bgp_ls_attributes":{"bandwidth_rate_bps":1250000}})";
  if (!replace_key.empty()) {
    std::size_t at = text.find("\"" + replace_key + "\":");
    // The 3 skips the two quotes and the colon around the key, for example to land on the 1 after
    // "discriminator":.
    std::size_t start = at + replace_key.size() + 3;
    std::size_t end = text.find_first_of(",}", start);
    if (text[start] == '{') end = text.find('}', start) + 1;
    text.replace(start, end - start, value);
  }
  return text;
}

TEST(SrPolicy, RoundTrip) {
  SrPolicy p = round_trip<SrPolicy>(policy());
  EXPECT_EQ(p.bgp_ls_attributes->bandwidth_rate_bps, 1250000);
  EXPECT_FALSE(p.ipv6_te_router_id);
}

TEST(SrPolicy, FieldValues) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  };
  // Color accepts the full unsigned 32-bit range, while the other three fields refuse 2147483648
  // and above. Attributes may be null, {} or a one-item array, but not an empty array. An integer
  // field refuses exponent notation even when the value is whole.
  const Case cases[] = {
      {"sr_policy_color", "4294967295", true},
      {"discriminator", "2147483648", false},
      {"originator_asn", "4200000000", false},
      {"protocol_origin", "2147483648", false},
      {"ipv4_te_router_id", "null", true},
      {"bgp_ls_attributes", "null", true},
      {"bgp_ls_attributes", "{}", true},
      {"bgp_ls_attributes", "[]", false},
      {"bgp_ls_attributes", "[null]", true},
      {"bgp_ls_attributes", R"({"bandwidth_rate_bps":1.5e6})", false},
  };
  for (const auto& c : cases) {
    auto p = read_text<SrPolicy>(policy(c.key, c.value));
    EXPECT_EQ(p.ok(), c.ok) << c.key << "=" << c.value;
  }
  // The wide color must keep its value after decoding, not only be accepted.
  auto wide = read_text<SrPolicy>(policy("sr_policy_color", "4294967295"));
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->sr_policy_color, 4294967295);
  auto empty = read_text<SrPolicy>(policy("bgp_ls_attributes", "{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->bgp_ls_attributes->bandwidth_rate_bps);
}

TEST(SrPolicy, ArrayFormAndPayloadList) {
  // Twelve positional fields with the attributes array left out, so the thirteenth item decides
  // validity.
  const std::string twelve =
      R"(["k",9,65000,"192.0.2.1",null,"2001:db8::1",2,"2001:db8::2",7,65000,"192.0.2.1",3)";
  auto p = read_text<SrPolicy>(twelve + ",[500]]");
  ASSERT_TRUE(p.ok()) << p.reason();
  EXPECT_EQ(p->sr_policy_color, 7);
  EXPECT_EQ(p->bgp_ls_attributes->bandwidth_rate_bps, 500);
  EXPECT_FALSE(read_text<SrPolicy>(twelve + "]").ok());
  // The middle element is the twelve-item array and fails, which makes the whole vector fail even
  // though its neighbours are valid.
  EXPECT_FALSE(
      read_text<std::vector<SrPolicy>>("[" + policy() + "," + twelve + "]," + policy() + "]").ok());
}

}  // namespace
