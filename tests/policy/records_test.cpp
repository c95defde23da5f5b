// Edge cases of the records nested in a policy: disjointness, explicit hops, candidate paths,
// endpoints, SL-structure steps, path chunks and EPE endpoints.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "policy/candidate_path.h"
#include "policy/disjoint.h"
#include "policy/endpoint_dict.h"
#include "policy/path_chunk.h"
#include "policy/sl_structure.h"
#include "round_trip.h"

namespace {

using policy_test::check_cases;
using policy_test::read_text;

// Each case pairs input text with the exact text written back, or with nullptr for input that must
// be refused. srlg is required while both range ends may be left out. The group id must fit 32
// bits, the range ends take the full 64-bit span, and flags must be true or false. The array form
// needs all six slots.
TEST(Disjoint, ReadWrite) {
  check_cases<qv::Disjoint>({
      {R"({"disjoint_group_id":7,"link":true,"node":false,"srlg":true})",
       R"({"disjoint_group_id":7,"link":true,"node":false,"srlg":true,)"
       R"("srlg_ignore_range_min":null,"srlg_ignore_range_max":null})"},
      {R"([7,true,false,true,null,null])",
       R"({"disjoint_group_id":7,"link":true,"node":false,"srlg":true,)"
       R"("srlg_ignore_range_min":null,"srlg_ignore_range_max":null})"},
      {R"({"disjoint_group_id":-1,"link":false,"node":true,"srlg":false,)"
       R"("srlg_ignore_range_min":-9223372036854775808,"srlg_ignore_range_max":9223372036854775807})",
       R"({"disjoint_group_id":-1,"link":false,"node":true,"srlg":false,)"
       R"("srlg_ignore_range_min":-9223372036854775808,"srlg_ignore_range_max":9223372036854775807})"},
      {R"({"disjoint_group_id":7,"link":true,"node":false})", nullptr},
      {R"({"disjoint_group_id":7,"link":null,"node":false,"srlg":true})", nullptr},
      {R"({"disjoint_group_id":2147483648,"link":true,"node":false,"srlg":true})", nullptr},
      {R"({"disjoint_group_id":7,"link":1,"node":false,"srlg":true})", nullptr},
      {R"({"disjoint_group_id":7,"link":true,"node":false,"srlg":true,)"
       R"("srlg_ignore_range_min":9223372036854775808})",
       nullptr},
      {R"([7,true,false,true])", nullptr},
  });
}

// The range covers both ends inclusively, and only when both ends are set and min is not above
// max. For example, 100 and 200 fall inside [100, 200] while 99 and 201 do not, and negative
// ranges work the same way.
TEST(Disjoint, SrlgIgnoreRange) {
  // All flags are on, so only the range decides the outcome.
  auto range = [](std::optional<qv::i64> lo, std::optional<qv::i64> hi) {
    return qv::Disjoint{1, true, true, true, lo, hi};
  };
  struct Case {
    qv::Disjoint d;
    qv::i64 value;
    bool ignored;
  };
  const Case cases[] = {
      {range(100, 200), 100, true},
      {range(100, 200), 150, true},
      {range(100, 200), 200, true},
      {range(100, 200), 99, false},
      {range(100, 200), 201, false},
      {range(200, 100), 150, false},
      {range(100, std::nullopt), 150, false},
      {range(std::nullopt, 200), 150, false},
      {range(-5, -1), -3, true},
      {range(std::nullopt, std::nullopt), 0, false},
  };
  for (const auto& c : cases) {
    // An unset end is printed as -1 only to make the failure message readable.
    EXPECT_EQ(qv::srlg_ignored(c.d, c.value), c.ignored)
        << c.value << " in [" << c.d.srlg_ignore_range_min.value_or(-1) << ", "
        << c.d.srlg_ignore_range_max.value_or(-1) << "]";
  }
}

// All three fields are optional, and an empty object reads as all null. index_type keeps its case
// as given, and the array form needs exactly three slots.
TEST(ExplicitPathIndex, ReadWrite) {
  check_cases<qv::ExplicitPathIndex>({
      {R"({"index":3})", R"({"index":3,"index_type":null,"ip_address":null})"},
      {R"([1,"strict","10.0.0.1"])",
       R"({"index":1,"index_type":"strict","ip_address":"10.0.0.1"})"},
      {R"({"ip_address":"2001:db8::1","index_type":"Loose"})",
       R"({"index":null,"index_type":"Loose","ip_address":"2001:db8::1"})"},
      {R"({})", R"({"index":null,"index_type":null,"ip_address":null})"},
      {R"([1,"strict"])", nullptr},
      {R"({"index":2147483648})", nullptr},
      {R"({"index_type":3})", nullptr},
      {R"({"ip_address":["10.0.0.1"]})", nullptr},
  });
}

// The written form of a candidate path with none of its 31 fields set, in the fixed order every
// write uses.
constexpr const char* kEmptyCandidatePath =
    R"({"valid_config":null,"assoc_source":null,"mesh_template":null,)"
    R"("invalid_config_reason":null,"success":null,"reason_failed":null,"rsvp_te":null,)"
    R"("path_preference":null,"setup_priority":null,"hold_priority":null,"metric":null,)"
    R"("disjoint":null,"multipath_limit":null,"bandwidth":null,"bandwidth_type":null,)"
    R"("minimum_bandwidth":null,"nominal_bandwidth":null,"maximum_bandwidth":null,)"
    R"("affinity_set_name":null,"include_constraint":null,"include_affinity_list":null,)"
    R"("include_affinity_value":null,"exclude_affinity_list":null,)"
    R"("exclude_affinity_value":null,"include_srlg_list":null,"exclude_srlg_list":null,)"
    R"("path_option":null,"explicit_path_name":null,"explicit_path_indexes":null,)"
    R"("endpoint_override":null,"capacity_profile_name":null})";

// An empty object, the all-null object and an all-null array of 31 slots all read to the same
// value, equal to a default-built CandidatePath.
TEST(CandidatePath, EmptyObjectAndAllNullArrayReadAsAllAbsent) {
  check_cases<qv::CandidatePath>({
      {"{}", kEmptyCandidatePath},
      {kEmptyCandidatePath, kEmptyCandidatePath},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
       "null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       kEmptyCandidatePath},
  });
  EXPECT_EQ(*read_text<qv::CandidatePath>("{}"), qv::CandidatePath{});
}

// path_preference spans 64 bits while the priorities span 32. Text values such as metric are not
// checked against a fixed set of words, and SRLG lists take integers only. Explicit path entries
// may mix object and array forms but may not be null. The array form must have exactly 31 slots,
// so 30 or 32 are refused.
TEST(CandidatePath, FieldRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"path_preference":9223372036854775807})", true},
      {R"({"path_preference":-9223372036854775808})", true},
      {R"({"path_preference":9223372036854775808})", false},
      {R"({"setup_priority":2147483648})", false},
      {R"({"hold_priority":-2147483648})", true},
      {R"({"valid_config":"true"})", false},
      {R"({"metric":"TE","path_option":"Dynamic","include_constraint":"some"})", true},
      {R"({"include_affinity_list":["red",7]})", false},
      {R"({"include_srlg_list":[1,-2,9223372036854775807]})", true},
      {R"({"exclude_srlg_list":[1.5]})", false},
      {R"({"exclude_srlg_list":{"a":1}})", false},
      {R"({"explicit_path_indexes":[null]})", false},
      {R"({"explicit_path_indexes":[{"index":1},[2,"loose","10.0.0.2"]]})", true},
      {R"({"disjoint":{"disjoint_group_id":1,"link":true,"node":true}})", false},
      {R"({"disjoint":null})", true},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
       "null,null,null,null,null,null,null,null,null,null,null,null,null]",
       false},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
       "null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text<qv::CandidatePath>(c.text).ok(), c.ok) << c.text;
}

// An empty list stays present and distinct from an absent one, and explicit path indexes keep
// their given order 20, 10, 30 rather than being sorted.
TEST(CandidatePath, ListsKeepEmptinessAndOrder) {
  auto cp = read_text<qv::CandidatePath>(
      R"({"include_srlg_list":[],"explicit_path_indexes":[{"index":20},{"index":10},{"index":30}]})");
  ASSERT_TRUE(cp);
  ASSERT_TRUE(cp->include_srlg_list && cp->include_srlg_list->empty());
  EXPECT_FALSE(cp->exclude_srlg_list);
  ASSERT_EQ(cp->explicit_path_indexes->size(), 3u);
  EXPECT_EQ((*cp->explicit_path_indexes)[0].index, 20);
  EXPECT_EQ((*cp->explicit_path_indexes)[1].index, 10);
  EXPECT_EQ((*cp->explicit_path_indexes)[2].index, 30);
  const std::string out = qv::json::to_json(*cp);
  EXPECT_NE(out.find(R"("include_srlg_list":[],)"), std::string::npos);
  EXPECT_NE(out.find(R"("exclude_srlg_list":null,)"), std::string::npos);
}

// Optional keys left out of the input are written as null, and the negative epe_label is kept as
// given.
constexpr const char* kEpeOnlyEndpointOut =
    R"({"endpoint":"192.0.2.1","prefix_sid":null,"af":"ipv4","link_type":"egress_peer",)"
    R"("protocol":"epe_only","topology_id":null,"level":null,"mt_id":null,)"
    R"("egress_node":"1.1.1.1","egress_local_ip":null,"egress_peer":"192.0.2.9","epe_label":-1})";

// endpoint, af, link_type and protocol are required, and epe_label must fit 32 bits. A null given
// for an optional key is accepted, and the array form needs exactly twelve slots.
TEST(EndpointDict, ReadWrite) {
  check_cases<qv::EndpointDict>({
      {R"({"endpoint":"192.0.2.1","af":"ipv4","link_type":"egress_peer","protocol":"epe_only",)"
       R"("egress_node":"1.1.1.1","egress_peer":"192.0.2.9","epe_label":-1,"level":null})",
       kEpeOnlyEndpointOut},
      {R"(["0000.0000.0001",16001,"ipv6","other","isis",0,"l2",2,null,null,null,null])",
       R"({"endpoint":"0000.0000.0001","prefix_sid":16001,"af":"ipv6","link_type":"other",)"
       R"("protocol":"isis","topology_id":0,"level":"l2","mt_id":2,"egress_node":null,)"
       R"("egress_local_ip":null,"egress_peer":null,"epe_label":null})"},
      {R"({"endpoint":"e","af":"ipv4","protocol":"isis"})", nullptr},
      {R"({"link_type":"node","af":"ipv4","protocol":"isis"})", nullptr},
      {R"({"endpoint":"e","link_type":"node","protocol":"isis"})", nullptr},
      {R"({"endpoint":"e","af":"ipv4","link_type":"node"})", nullptr},
      {R"({"endpoint":"e","af":"ipv4","link_type":"node","protocol":"isis","epe_label":2147483648})",
       nullptr},
      {R"(["e",null,"ipv4","node","isis",null,null,null,null,null,null])", nullptr},
      {R"(["e",null,"ipv4","node","isis",null,null,null,null,null,null,null,null])", nullptr},
  });
}

// The written form of a prefix-SID step whose link route key and anycast suggestion are unset.
constexpr const char* kPrefixStepOut =
    R"({"af":"ipv4","lan_segment":false,"link_route_key":null,"next_node":"B",)"
    R"("next_sid":"C","sid_type":"prefix_sid","suggested_anycast_sid":null})";

// af, lan_segment, next_node, next_sid and sid_type are required, and lan_segment must be a
// boolean. The suggestion must be a complete prefix record, so one without sid_value is refused.
// The array form needs exactly seven slots.
TEST(SlStructureElement, ReadWrite) {
  check_cases<qv::SlStructureElement>({
      {R"({"af":"ipv4","lan_segment":false,"next_node":"B","next_sid":"C","sid_type":"prefix_sid"})",
       kPrefixStepOut},
      {R"(["ipv4",true,"rk","B","B","adj_sid",["ipv4",17000,"9.9.9.9/32"]])",
       R"({"af":"ipv4","lan_segment":true,"link_route_key":"rk","next_node":"B","next_sid":"B",)"
       R"("sid_type":"adj_sid","suggested_anycast_sid":)"
       R"({"af":"ipv4","sid_value":17000,"prefix":"9.9.9.9/32"}})"},
      {R"({"af":"ipv4","next_node":"B","next_sid":"C","sid_type":"prefix_sid"})", nullptr},
      {R"({"af":"ipv4","lan_segment":0,"next_node":"B","next_sid":"C","sid_type":"prefix_sid"})",
       nullptr},
      {R"({"af":"ipv4","lan_segment":false,"next_node":"B","next_sid":"C","sid_type":"prefix_sid",)"
       R"("suggested_anycast_sid":{"af":"ipv4","prefix":"9.9.9.9/32"}})",
       nullptr},
      // The suggestion is a bare prefix record, not a tagged entry.
      {R"({"af":"ipv4","lan_segment":false,"next_node":"B","next_sid":"C","sid_type":"prefix_sid",)"
       R"("suggested_anycast_sid":{"PREFIX":["ipv4",1,"p"]}})",
       nullptr},
      {R"(["ipv4",false,null,"B","C","prefix_sid"])", nullptr},
      {R"(["ipv4",false,null,"B","C","prefix_sid",null,null])", nullptr},
  });
}

// Holds the four required endpoint keys only; kEndpointOut is how a chunk writes this endpoint
// back.
constexpr const char* kEndpointIn =
    R"({"endpoint":"e","af":"ipv4","link_type":"node","protocol":"isis"})";
constexpr const char* kEndpointOut =
    R"({"endpoint":"e","prefix_sid":null,"af":"ipv4","link_type":"node","protocol":"isis",)"
    R"("topology_id":null,"level":null,"mt_id":null,"egress_node":null,"egress_local_ip":null,)"
    R"("egress_peer":null,"epe_label":null})";

// A valid IGP chunk in object form, with some values replaced and one key left out.
std::string chunk_text(const std::map<std::string, std::string>& replace = {},
                       const std::string& omit = "") {
  // Holds the known keys in the order a chunk is written, each with a valid IGP value. The metric
  // of -1 shows that negative metrics are allowed.
  const std::pair<const char*, const char*> fields[] = {
      {"epe_topology", "false"}, {"topology_id", "1"},           {"protocol", R"("isis")"},
      {"metric", "-1"},          {"headend_list", R"(["A"])"},   {"nexthops", "{}"},
      {"sl_structure", "{}"},    {"endpoint_dict", kEndpointIn},
  };
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    // The omitted key is skipped before the comma check, so leaving out the first key still gives
    // no leading comma.
    if (key == omit) continue;
    // out holds only the opening brace until the first pair is added.
    if (out.size() > 1) out += ',';
    auto r = replace.find(key);
    out += std::string("\"") + key + "\":" + (r == replace.end() ? value : r->second);
  }
  // Keys not in the list, such as epe_endpoint, are added after the known ones. For example, a
  // replacement of epe_endpoint with null yields the eight known pairs followed by
  // "epe_endpoint":null.
  for (const auto& [key, value] : replace) {
    bool known = false;
    for (const auto& f : fields) known = known || key == f.first;
    if (!known) out += ",\"" + key + "\":" + value;
  }
  return out + "}";
}

// All eight listed keys are required. mt_id and epe_endpoint, the two further keys in the written
// form below, may be left out.
TEST(PathChunk, RequiredFieldsAndTypes) {
  ASSERT_TRUE(read_text<qv::PathChunk>(chunk_text()));
  for (const char* key : {"epe_topology", "topology_id", "protocol", "metric", "headend_list",
                          "nexthops", "sl_structure", "endpoint_dict"}) {
    EXPECT_FALSE(read_text<qv::PathChunk>(chunk_text({}, key))) << "without " << key;
  }
  // A next-hop map must map each node to a map of route keys to node texts, and SL-structure
  // values must be step lists. Headends must be text, metric must fit 32 bits and endpoint_dict
  // cannot be null. An EPE endpoint needs endpoint_type.
  const std::map<std::string, std::string> refused[] = {
      {{"nexthops", R"({"A":{"A_B":7}})"}},
      {{"nexthops", R"({"A":"B"})"}},
      {{"nexthops", "[]"}},
      {{"sl_structure", R"({"A":{}})"}},
      {{"headend_list", R"(["A",1])"}},
      {{"metric", "2147483648"}},
      {{"endpoint_dict", "null"}},
      {{"epe_endpoint", R"({"bgp_ls_link":null})"}},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(read_text<qv::PathChunk>(chunk_text(r))) << chunk_text(r);
  }
}

TEST(PathChunk, ReadWrite) {
  // mt_id is written after protocol even though the input never gave it, and both it and
  // epe_endpoint come out as null.
  const std::string igp_out =
      std::string(R"({"epe_topology":false,"topology_id":1,"protocol":"isis","mt_id":null,)") +
      R"("metric":-1,"headend_list":["A"],"nexthops":{},"sl_structure":{},"endpoint_dict":)" +
      kEndpointOut + R"(,"epe_endpoint":null})";
  const std::string with_null_epe = chunk_text({{"epe_endpoint", "null"}});
  // The array form has ten slots, with mt_id fourth and epe_endpoint last. The nine- and
  // eleven-slot variants below are refused.
  const std::string as_array =
      std::string(R"([false,1,"isis",null,-1,["A"],{},{},)") + kEndpointIn + ",null]";
  const std::string nine =
      std::string(R"([false,1,"isis",null,-1,["A"],{},{},)") + kEndpointIn + "]";
  const std::string eleven =
      std::string(R"([false,1,"isis",null,-1,["A"],{},{},)") + kEndpointIn + ",null,null]";
  // A step given in array form inside sl_structure is written back in object form.
  const std::string with_maps =
      chunk_text({{"nexthops", R"({"A":{"A_B":"B"}})"},
                  {"sl_structure", R"({"A":[["ipv4",false,null,"B","C","prefix_sid",null]]})"}});
  const std::string with_maps_out =
      std::string(R"({"epe_topology":false,"topology_id":1,"protocol":"isis","mt_id":null,)") +
      R"("metric":-1,"headend_list":["A"],"nexthops":{"A":{"A_B":"B"}},"sl_structure":{"A":[)" +
      kPrefixStepOut + R"(]},"endpoint_dict":)" + kEndpointOut + R"(,"epe_endpoint":null})";
  // The EPE endpoint mixes forms, with the BGP-LU link as an array inside an object. The absent
  // bgp_ls_link is written as null.
  const std::string egress = chunk_text({{"epe_topology", "true"},
                                         {"protocol", R"("bgp")"},
                                         {"metric", "0"},
                                         {"epe_endpoint", R"({"endpoint_type":"bgp_lu_ipv4",)"
                                                          R"("bgp_lu_link":["ipv4","192.0.2.9/32",)"
                                                          R"("1.1.1.1",[24005]]})"}});
  const std::string egress_out =
      std::string(R"({"epe_topology":true,"topology_id":1,"protocol":"bgp","mt_id":null,)") +
      R"("metric":0,"headend_list":["A"],"nexthops":{},"sl_structure":{},"endpoint_dict":)" +
      kEndpointOut +
      R"(,"epe_endpoint":{"endpoint_type":"bgp_lu_ipv4","bgp_ls_link":null,"bgp_lu_link":)"
      R"({"address_family":"ipv4","prefix":"192.0.2.9/32","bgp_router_id":"1.1.1.1",)"
      R"("label_stack":[24005]}}})";
  // The c_str pointers taken here stay valid because every string outlives the check_cases call.
  const std::string base = chunk_text();
  check_cases<qv::PathChunk>({
      {base.c_str(), igp_out.c_str()},
      {with_null_epe.c_str(), igp_out.c_str()},
      {as_array.c_str(), igp_out.c_str()},
      {with_maps.c_str(), with_maps_out.c_str()},
      {egress.c_str(), egress_out.c_str()},
      {nine.c_str(), nullptr},
      {eleven.c_str(), nullptr},
  });
}

// endpoint_type is required but not checked against a set of values, since "x" is accepted. The
// array form needs exactly three slots, and a BGP-LU link holding only a prefix is refused.
TEST(EpeEndpoint, ReadWrite) {
  check_cases<qv::EpeEndpoint>({
      {R"({"endpoint_type":"bgp_ls_ipv6"})",
       R"({"endpoint_type":"bgp_ls_ipv6","bgp_ls_link":null,"bgp_lu_link":null})"},
      {R"(["x",null,null])", R"({"endpoint_type":"x","bgp_ls_link":null,"bgp_lu_link":null})"},
      {R"({"bgp_ls_link":null,"bgp_lu_link":null})", nullptr},
      {R"(["bgp_ls_ipv4",null])", nullptr},
      {R"(["bgp_ls_ipv4",null,null,null])", nullptr},
      {R"({"endpoint_type":"bgp_lu_ipv4","bgp_lu_link":{"prefix":"p"}})", nullptr},
  });
}

}  // namespace
