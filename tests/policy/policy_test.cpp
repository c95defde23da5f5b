/*
 * Tests reading and writing a Policy as JSON. A policy with every field set, including extreme
 * integers and text that needs escapes, must survive a write-read-write cycle unchanged. The
 * positional array form must read the same as the object form. A minimal policy holding only the
 * required keys shows that absent fields are written as null in a fixed key order. The edge cases
 * pin down which values, types and sizes are refused, and show that unknown keys are dropped.
 */
#include "policy/policy.h"

#include <gtest/gtest.h>

#include <string>

#include "json/codec.h"
#include "json/parse.h"
#include "round_trip.h"

namespace {

using policy_test::read_text;
using qv::Policy;

// Builds a SID-list entry holding an IPv4 prefix SID with the given value and prefix.
qv::SidSubObject prefix_sid(qv::i32 v, std::string p) {
  return {qv::PrefixSidSubObject{"ipv4", v, std::move(p)}};
}

// Builds a SID-list entry holding an IPv4 adjacency SID between the given local and remote
// addresses.
qv::SidSubObject adj_sid(qv::i32 v, std::string local, std::string remote) {
  return {qv::AdjSidSubObject{"ipv4", v, std::move(local), std::move(remote)}};
}

// Fills all twelve endpoint fields, so none of them is written as null.
qv::EndpointDict full_endpoint(std::string node) {
  return {std::move(node), 16003,       "ipv4",      "egress_peer", "isis", 7, "l2", 2,
          "3.3.3.3",       "192.0.2.1", "192.0.2.2", 24999};
}

// Builds a BGP-LS link with every field set and one peer SID in its attributes.
qv::BgpLsLink full_ls_link() {
  qv::PeerSid sid{"peer_node", qv::PeerFlags{true, false, true, false}, 24999};
  return {"[E][L2][I0x0][N[c65000][b0][q3.3.3.3]][R[c65001][q9.9.9.9]][L[i192.0.2.1][n192.0.2.2]]",
          7,
          65000,
          "3.3.3.3",
          65001,
          "9.9.9.9",
          "192.0.2.1",
          "192.0.2.2",
          "2001:db8::1",
          "2001:db8::2",
          qv::BgpLsLinkBgpLsAttributes{std::vector<qv::PeerSid>{sid}}};
}

// Every field of the policy and of everything nested in it is present, so that a dropped or
// misnamed field anywhere shows in the round trip and in the written text.
Policy full_policy() {
  // Integer fields sit at their edges: path_preference is the lowest 64-bit value and bandwidth
  // the highest, so any narrowing while reading or writing would change them.
  qv::CandidatePath cp;
  cp.valid_config = true;
  cp.assoc_source = "1.1.1.1";
  cp.mesh_template = "mesh-a";
  cp.invalid_config_reason = "N/A";
  cp.success = true;
  cp.reason_failed = "none";
  cp.rsvp_te = false;
  cp.path_preference = -9223372036854775807LL - 1;
  cp.setup_priority = 3;
  cp.hold_priority = 2;
  cp.metric = "te";
  // A negative group id with both range ends given exercises the whole Disjoint record.
  cp.disjoint = qv::Disjoint{-4, true, false, true, 100, 200};
  cp.multipath_limit = 1;
  cp.bandwidth = 9223372036854775807LL;
  cp.bandwidth_type = "auto";
  cp.minimum_bandwidth = 0;
  cp.nominal_bandwidth = 5;
  cp.maximum_bandwidth = 1000000000000LL;
  cp.affinity_set_name = "set";
  cp.include_constraint = "any";
  cp.include_affinity_list = std::vector<std::string>{"red", "blue"};
  cp.include_affinity_value = "0x3";
  // Empty lists next to filled ones check that an empty list is written as [] and not as null.
  cp.exclude_affinity_list = std::vector<std::string>{};
  cp.exclude_affinity_value = "0xffffffffffffffff";
  cp.include_srlg_list = std::vector<qv::i64>{1, -2};
  cp.exclude_srlg_list = std::vector<qv::i64>{};
  cp.path_option = "explicit";
  cp.explicit_path_name = "via-b";
  cp.explicit_path_indexes =
      std::vector<qv::ExplicitPathIndex>{{20, "strict", "10.0.0.2"}, {10, "loose", "2001:db8::9"}};
  cp.endpoint_override = "3.3.3.3";
  cp.capacity_profile_name = "gold";

  qv::SlStructureElement step{"ipv4",
                              true,
                              "A_B",
                              "B",
                              "B",
                              "adj_sid",
                              qv::PrefixSidSubObject{"ipv4", 17000, "9.9.9.9/32"}};
  // The next-hop map has a node with no next hops, the SL structure has an empty step list, and
  // the EPE endpoint carries both link kinds.
  qv::PathChunk igp{false,
                    7,
                    "isis",
                    2,
                    30,
                    {"0000.0000.0001"},
                    qv::NexthopMap{{"0000.0000.0001", {{"A_B", "B"}, {"A_C", "C"}}}, {"B", {}}},
                    {{"0000.0000.0001", {step, step}}, {"B", {}}},
                    full_endpoint("0000.0000.0003"),
                    qv::EpeEndpoint{"bgp_ls_ipv4", full_ls_link(),
                                    qv::BgpLuLink{"ipv4", "192.0.2.2/32", "3.3.3.3", {24999}}}};
  // The egress chunk starts as a copy of the IGP chunk and then empties its maps. The two chunks
  // therefore differ only in the flag, protocol, metric and maps.
  qv::PathChunk egress = igp;
  egress.epe_topology = true;
  egress.protocol = "bgp";
  egress.metric = 0;
  egress.nexthops = {};
  egress.sl_structure = {};

  Policy p;
  p.valid_config = true;
  p.success = true;
  p.mesh_template_name = "mesh-a";
  p.invalid_config_reason = "N/A";
  p.last_config_update_time = "2026-01-02 03:04:05.678";
  p.shutdown = false;
  p.rsvp_te = false;
  p.epe_only = false;
  // Holds a tab, quotes, a backslash, a control byte, a slash and a two-byte UTF-8 character. The
  // check after the round trip shows how each one is written.
  p.description = "tab\there \"quoted\" back\\slash \x01 / \xc3\xa9";
  p.policy_index = 100001;
  // The lowest 32-bit value, while color sits just above the 32-bit range and so must be read as a
  // wider integer.
  p.srte_distinguisher = -2147483648;
  p.bandwidth = 1000;
  p.bandwidth_type = "auto";
  p.minimum_bandwidth = 10;
  p.maximum_bandwidth = 100000;
  p.aggregate_metric = 9223372036854775807LL;
  p.binding_sid = -15000;
  p.route_key = "[96][5][100][3.3.3.3]";
  p.setup_priority = 7;
  p.hold_priority = 0;
  p.configured_setup_priority = 7;
  p.configured_hold_priority = 0;
  p.reason_failed = "";
  p.calculation_time_ms = "12";
  p.last_recalc_time = "2026-01-02 03:04:06.001";
  p.headend = "1.1.1.1";
  p.topology_id = 7;
  p.endpoint = "3.3.3.3";
  p.color = 2147483648LL;
  p.service_loopback = "2001:db8::100";
  p.enlp = "none";
  p.msd = 10;
  p.topologies = std::vector<std::string>{"7", "epe"};
  p.install_peer = "10.9.9.9";
  p.install_protocol = "srte";
  p.install_peer_group_name = "rr";
  p.install_type = "bgp";
  // The second peer map is empty and must still come back as an empty map.
  p.install_peer_list =
      std::vector<std::map<std::string, std::string>>{{{"peer", "10.9.9.9"}, {"group", "rr"}}, {}};
  // The middle SID list is empty, so positions in the outer list must be kept.
  p.sid_lists = std::vector<qv::SidList>{
      {prefix_sid(16002, "2.2.2.2/32"), adj_sid(24001, "10.0.0.1", "10.0.0.2")},
      {},
      {adj_sid(3, "0.0.0.0", "0.0.0.0")}};
  p.rsvp_ero = std::vector<std::string>{"10.0.0.2", "10.0.1.3"};
  // A default candidate path next to the full one supplies the nulls counted below.
  p.candidate_paths = std::vector<qv::CandidatePath>{cp, qv::CandidatePath{}};
  p.path_chunks = std::vector<qv::PathChunk>{igp, egress};
  p.endpoint_dict = full_endpoint("0000.0000.0003");
  p.lu_next_hop = "10.0.0.2";
  p.active_endpoint_override = "3.3.3.3";
  return p;
}

TEST(Policy, FullyPopulatedRoundTrip) {
  const Policy p = full_policy();
  const std::string text = qv::json::to_json(p);
  auto back = read_text<Policy>(text);
  ASSERT_TRUE(back) << back.reason();
  // Equality after reading checks that nothing was lost, and an identical second write checks that
  // writing gives the same text each time.
  EXPECT_EQ(*back, p);
  EXPECT_EQ(qv::json::to_json(*back), text);
  // The only nulls are the deliberately empty candidate path's 31 fields.
  std::size_t nulls = 0;
  // Each search starts one past the previous hit, so every occurrence is counted once.
  for (auto at = text.find("null"); at != std::string::npos; at = text.find("null", at + 1)) {
    ++nulls;
  }
  EXPECT_EQ(nulls, 31u);
  EXPECT_NE(text.find(R"("description":"tab\there \"quoted\" back\\slash \u0001 / )"
                      "\xc3\xa9\""),
            std::string::npos);
}

TEST(Policy, ArrayFormReadsLikeTheObject) {
  const std::string text = qv::json::to_json(full_policy());
  auto obj = qv::json::parse(text);
  ASSERT_TRUE(obj);
  boost::json::array arr;
  // Takes the object's values in key order, which is the slot order the array form reads.
  for (const auto& kv : obj->get_object()) arr.push_back(kv.value());
  // One slot per policy field.
  ASSERT_EQ(arr.size(), 45u);
  auto from_array = qv::json::read<Policy>(boost::json::value(arr));
  ASSERT_TRUE(from_array) << from_array.reason();
  EXPECT_EQ(*from_array, full_policy());

  // An array one slot short is refused, and so is one with two nulls added, 46 slots.
  arr.pop_back();
  EXPECT_FALSE(qv::json::read<Policy>(boost::json::value(arr)));
  arr.push_back(nullptr);
  arr.push_back(nullptr);
  EXPECT_FALSE(qv::json::read<Policy>(boost::json::value(arr)));
}

// The five keys a policy cannot do without. The edge cases show that leaving out success, or
// giving any of them null or a wrong type, is refused.
constexpr const char* kMinimal =
    R"({"valid_config":true,"success":false,"invalid_config_reason":"",)"
    R"("last_config_update_time":"t","shutdown":false})";

// Every other field is written as null. Keys come out in field order, not input order, so
// mesh_template_name lands between success and invalid_config_reason.
constexpr const char* kMinimalOut =
    R"({"valid_config":true,"success":false,"mesh_template_name":null,)"
    R"("invalid_config_reason":"","last_config_update_time":"t","shutdown":false,"rsvp_te":null,)"
    R"("epe_only":null,"description":null,"policy_index":null,"srte_distinguisher":null,)"
    R"("bandwidth":null,"bandwidth_type":null,"minimum_bandwidth":null,"maximum_bandwidth":null,)"
    R"("aggregate_metric":null,"binding_sid":null,"route_key":null,"setup_priority":null,)"
    R"("hold_priority":null,"configured_setup_priority":null,"configured_hold_priority":null,)"
    R"("reason_failed":null,"calculation_time_ms":null,"last_recalc_time":null,"headend":null,)"
    R"("topology_id":null,"endpoint":null,"color":null,"service_loopback":null,"enlp":null,)"
    R"("msd":null,"topologies":null,"install_peer":null,"install_protocol":null,)"
    R"("install_peer_group_name":null,"install_type":null,"install_peer_list":null,)"
    R"("sid_lists":null,"rsvp_ero":null,"candidate_paths":null,"path_chunks":null,)"
    R"("endpoint_dict":null,"lu_next_hop":null,"active_endpoint_override":null})";

TEST(Policy, MinimalRoundTrip) {
  auto p = read_text<Policy>(kMinimal);
  ASSERT_TRUE(p);
  EXPECT_EQ(qv::json::to_json(*p), kMinimalOut);
  // Reading the written text back gives the same policy, so explicit nulls read as absent fields.
  auto again = read_text<Policy>(kMinimalOut);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *p);
}

// kMinimal with one more key (or one replaced: the last value of a repeated key wins).
std::string with(const std::string& extra) {
  // Dropping the final brace and adding a comma, the extra pair and a new brace keeps the text
  // valid JSON.
  std::string s = kMinimal;
  s.pop_back();
  return s + "," + extra + "}";
}

// One edge case: the input text, whether reading must succeed, and optionally a piece the written
// output must contain.
struct PolicyCase {
  std::string text;
  bool ok;
  const char* shows = nullptr;  // a piece the written policy must contain
};

TEST(Policy, EdgeCases) {
  // Refusals come from a missing or null required key, a number given for a boolean, an integer
  // outside its type, a fraction given for an integer, and list or map values that are not text.
  // Nested records refuse too: policy_index is 32-bit while color is 64-bit, a disjoint needs
  // srlg, an endpoint needs link_type, and the path_chunks case lacks nexthops.
  const PolicyCase cases[] = {
      {R"({"valid_config":true,"invalid_config_reason":"","last_config_update_time":"t",)"
       R"("shutdown":false})",
       false},
      {with(R"("success":null)"), false},
      {with(R"("shutdown":0)"), false},
      {with(R"("invalid_config_reason":null)"), false},
      {with(R"("success":true)"), true, R"("success":true,)"},
      {with(R"("policy_index":2147483648)"), false},
      {with(R"("policy_index":-2147483648)"), true, R"("policy_index":-2147483648,)"},
      {with(R"("color":2147483648)"), true, R"("color":2147483648,)"},
      {with(R"("color":9223372036854775808)"), false},
      {with(R"("binding_sid":-16000)"), true, R"("binding_sid":-16000,)"},
      {with(R"("msd":1.0)"), false},
      {with(R"("unknown":{"x":[1.5,null]},"Headend":"1.1.1.1")"), true, R"("headend":null,)"},
      {with(R"("install_peer_list":[{"a":"1","b":"2"}])"), true,
       R"("install_peer_list":[{"a":"1","b":"2"}],)"},
      {with(R"("install_peer_list":[{"a":"1","b":2}])"), false},
      {with(R"("install_peer_list":[null])"), false},
      {with(R"("topologies":["1",2])"), false},
      {with(R"("sid_lists":[[]])"), true, R"("sid_lists":[[]],)"},
      {with(R"("sid_lists":[])"), true, R"("sid_lists":[],)"},
      {with(R"("sid_lists":[[{"PREFIX":["ipv4",1,"p"]},"PREFIX"]])"), false},
      {with(R"("sid_lists":[[{"ADJ":{"af":"ipv4","sid_value":1,"local_ip":"a"}}]])"), false},
      {with(R"("sid_lists":[{"PREFIX":["ipv4",1,"p"]}])"), false},
      {with(R"("candidate_paths":[{}])"), true},
      {with(R"("candidate_paths":[{"setup_priority":2147483648}])"), false},
      {with(R"("candidate_paths":[{"disjoint":{"disjoint_group_id":1,"link":true,"node":true}}])"),
       false},
      {with(
           R"("path_chunks":[{"epe_topology":false,"topology_id":1,"protocol":"isis",)"
           R"("metric":0,"headend_list":[],"sl_structure":{},)"
           R"("endpoint_dict":["e",null,"ipv4","node","isis",null,null,null,null,null,null,null]}])"),
       false},
      {with(R"("endpoint_dict":{"endpoint":"e","af":"ipv4","protocol":"isis"})"), false},
      {with(R"("endpoint_dict":null)"), true, R"("endpoint_dict":null,)"},
  };
  for (const auto& c : cases) {
    auto p = read_text<Policy>(c.text);
    ASSERT_EQ(p.ok(), c.ok) << c.text;
    // Only accepted cases that name a piece are written out and searched.
    if (p && c.shows) {
      const std::string out = qv::json::to_json(*p);
      EXPECT_NE(out.find(c.shows), std::string::npos) << out;
      // Neither the unknown key nor the capitalised Headend may appear in the output. Key matching
      // is case-sensitive, so headend itself stays null.
      EXPECT_EQ(out.find("nknown"), std::string::npos) << out;
      EXPECT_EQ(out.find("Headend"), std::string::npos) << out;
    }
  }
}

}  // namespace
