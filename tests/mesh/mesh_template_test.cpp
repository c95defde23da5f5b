/*
 * Checks the MeshTemplate reader on JSON text in two shapes: an object keyed by field name, and an
 * array that gives every field by position. Each test parses through read_text. It then compares
 * the whole struct, or only whether parsing succeeded. The with helper supplies the required keys,
 * so each case adds just the key under test.
 */
#include "mesh/mesh_template.h"

#include <gtest/gtest.h>

#include <string>

#include "json/codec.h"
#include "json/parse.h"
#include "support/json_text.h"

namespace {

using qv::MeshTemplate;

// Parses text as a MeshTemplate; the result tests true on success, and reason() explains a
// failure.
qv::Result<MeshTemplate> read_text(const std::string& text) {
  return qv::test::read_text<MeshTemplate>(text);
}

// The four keys a template must carry; the first ReaderRules case leaves out only shutdown and is
// refused.
constexpr const char* kRequired =
    R"("valid_config":true,"invalid_config_reason":"","last_config_update_time":"t",)"
    R"("shutdown":false)";

// Adds the comma only when extra is non-empty, so with("") yields just the braced required keys.
std::string with(const std::string& extra) {
  return std::string("{") + kRequired + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(MeshTemplate, OnlyRequiredKeys) {
  auto t = read_text(with(""));
  ASSERT_TRUE(t);
  // Only the two non-default values are set, so equality also needs the read empty reason and
  // false shutdown to match a default-built template.
  MeshTemplate expected;
  expected.valid_config = true;
  expected.last_config_update_time = "t";
  EXPECT_EQ(*t, expected);
}

TEST(MeshTemplate, FullObjectAndArrayFormsAgree) {
  const std::string object = with(
      R"("description":"d","srte_distinguisher":-3,"setup_priority":7,"hold_priority":0,)"
      R"("ipv4_access_list":[{"seq":10,"seq_type":"permit","ip_prefix":"any"},[20,"deny",null]],)"
      R"("ipv6_access_list":[],"topology_id":-1,"color":9223372036854775807,)"
      R"("install_protocol":"srte","install_peer_group_name":"g","install_type":"bgp",)"
      R"("install_peer_list":[{"peer":"10.0.0.9"}],)"
      R"("candidate_paths":[{"valid_config":true,"path_option":"dynamic"},{}])");
  // The same data by position: the four required fields, then the thirteen optional ones. Inside
  // the lists, the object and array entry shapes are swapped relative to the object form, so
  // either shape is read at each place.
  const std::string array =
      R"([true,"","t",false,"d",-3,7,0,[[10,"permit","any"],{"seq":20,"seq_type":"deny"}],[],)"
      R"(-1,9223372036854775807,"srte","g","bgp",[{"peer":"10.0.0.9"}],)"
      R"([{"valid_config":true,"path_option":"dynamic"},{}]])";
  auto from_object = read_text(object);
  auto from_array = read_text(array);
  ASSERT_TRUE(from_object) << from_object.reason();
  ASSERT_TRUE(from_array) << from_array.reason();
  // One side's second ipv4 entry has an explicit null prefix and the other's omits ip_prefix, so
  // equality shows a missing key reads like null.
  EXPECT_EQ(*from_object, *from_array);

  const MeshTemplate& t = *from_object;
  EXPECT_EQ(t.color, 9223372036854775807LL);
  EXPECT_EQ(t.topology_id, -1);
  ASSERT_EQ(t.ipv4_access_list->size(), 2u);
  EXPECT_EQ((*t.ipv4_access_list)[1], (qv::AccessList{20, "deny", std::nullopt}));
  EXPECT_TRUE(t.ipv6_access_list && t.ipv6_access_list->empty());
  EXPECT_EQ((*t.candidate_paths)[0].path_option, "dynamic");
}

TEST(MeshTemplate, ReaderRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The 13 optional fields.
  const std::string optional_nulls =
      "null,null,null,null,null,null,null,null,null,null,null,null,null";
  // Integer fields refuse fractions, strings and values one past their range (2147483648 for i32,
  // 9223372036854775808 for color). Unknown keys are ignored, and a key that differs only in case
  // counts as unknown. Array entries of an access list need exactly three items. The positional
  // form needs exactly 17 items, so dropping one "null," through substr(5) leaves 16 and fails.
  const Case cases[] = {
      {R"({"valid_config":true,"invalid_config_reason":"","last_config_update_time":"t"})", false},
      {with(R"("shutdown":null)"), false},
      {with(R"("valid_config":1)"), false},
      {with(R"("last_config_update_time":5)"), false},
      {with(R"("topology_id":5.0)"), false},
      {with(R"("topology_id":"5")"), false},
      {with(R"("topology_id":2147483648)"), false},
      {with(R"("topology_id":-1)"), true},
      {with(R"("color":9223372036854775807)"), true},
      {with(R"("color":9223372036854775808)"), false},
      {with(R"("color":1e3)"), false},
      {with(R"("unknown":{"a":[null]},"other":null,"Shutdown":[1.5])"), true},
      {with(R"("description":null)"), true},
      {with(R"("ipv4_access_list":[[10,"permit","any"]])"), true},
      {with(R"("ipv4_access_list":[{"seq":1.5,"seq_type":"permit","ip_prefix":"any"}])"), false},
      {with(R"("ipv4_access_list":[{"seq":2147483648}])"), false},
      {with(R"("ipv4_access_list":[{"seq_type":1}])"), false},
      {with(R"("ipv4_access_list":[[10,"permit"]])"), false},
      {with(R"("ipv4_access_list":[[10,"permit","any",null]])"), false},
      {with(R"("ipv4_access_list":[null])"), false},
      {with(R"("ipv6_access_list":{})"), false},
      {with(R"("install_peer_list":[{"a":"1","b":2}])"), false},
      {with(R"("candidate_paths":[{"setup_priority":2147483648}])"), false},
      {R"([true,"","t",false,)" + optional_nulls + "]", true},
      {R"([true,"","t",false,)" + optional_nulls + ",null]", false},
      {R"([true,"","t",false,)" + optional_nulls.substr(5) + "]", false},
      {R"([true,"","t",null,)" + optional_nulls + "]", false},
      {R"("template")", false},
      {"null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.text).ok(), c.ok) << c.text;
}

}  // namespace
