/*
 * Checks how generate_policy_from_template turns a template, a headend and an endpoint into a
 * named policy, drawing its index from a shared PolicyIdManager. The tests cover the name format
 * and the distinguisher packed from the template value and the index. They also cover index reuse
 * for a repeated name and the full published JSON of one policy.
 */
#include "mesh/policy_from_template.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/codec.h"

namespace qv {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The smallest template the expansion is run with; topology_id 1 and the given color show up in
// the published policy.
MeshTemplate colored_template(std::optional<i64> color = 100) {
  MeshTemplate t;
  t.valid_config = true;
  t.last_config_update_time = "2024-05-06 07:08:09.000";
  t.color = color;
  t.topology_id = 1;
  return t;
}

TEST(PolicyFromTemplate, NameCarriesHeadendEndpointAndSignedColor) {
  struct Case {
    i64 color;
    const char* name;
  } cases[] = {{100, "h10.0.0.1_e10.0.0.2/32_c100"}, {-5, "h10.0.0.1_e10.0.0.2/32_c-5"}};
  for (const auto& c : cases) {
    // A fresh allocator for each case, so every name receives the first index, 100001.
    PolicyIdManager ids(100001, 200000);
    auto [name, policy] = generate_policy_from_template("t", "10.0.0.1", "10.0.0.2/32",
                                                        colored_template(c.color), ids);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(ids.policy_ids.at(name), 100001) << "the index is kept under the policy's name";
  }
}

TEST(PolicyFromTemplate, DistinguisherFromTemplateValueAndIndex) {
  // The template value fills the top 8 bits of a signed 32-bit result and the index fills the
  // rest. For example, 1 and 100001 give 16777216 + 100001 = 16877217. A value of 200 sets bit 31,
  // so the result reads 200 * k24 + 100001 - k32, and -1 keeps its low byte 255 in the same way.
  constexpr i64 k24 = i64{1} << 24;
  constexpr i64 k32 = i64{1} << 32;
  struct Case {
    const char* what;
    std::optional<i32> template_value;
    i32 cursor;      // the index the allocator hands out next
    bool exhausted;  // every index already in use
    std::optional<i32> index;
    i64 distinguisher;
  } cases[] = {
      {"1 and 100001", 1, 100001, false, 100001, k24 + 100001},
      {"5 and 200000", 5, 200000, false, 200000, 5 * k24 + 200000},
      {"only the low 8 bits of the template value", 256, 100001, false, 100001, 100001},
      {"top bit set reads negative", 200, 100001, false, 100001, 200 * k24 + 100001 - k32},
      {"-1", -1, 100001, false, 100001, 100001 - k24},
      {"no template value", std::nullopt, 100001, false, 100001, 1},
      {"exhausted range", 7, 100001, true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    PolicyIdManager ids(100001, 200000);
    // A one-index range whose only index is already taken, so the next new name gets no index and
    // the distinguisher falls back to 1.
    if (c.exhausted) {
      ids = PolicyIdManager(100001, 100001);
      ids.get_policy_index("taken");
    }
    // Places the cursor so the index handed out equals c.cursor.
    ids.next_id = c.cursor;
    MeshTemplate t = colored_template();
    t.srte_distinguisher = c.template_value;
    CaptureStderr();
    auto [name, policy] = generate_policy_from_template("t", "10.0.0.1", "10.0.0.2/32", t, ids);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(policy.policy_index, c.index) << c.what;
    EXPECT_EQ(policy.srte_distinguisher, c.distinguisher) << c.what;
    // The expansion reports a full range once per template, not per policy.
    EXPECT_EQ(err, "") << c.what;
  }
}

TEST(PolicyFromTemplate, SameNameKeepsItsIndexAndAsksTheAllocatorOnce) {
  PolicyIdManager ids(100001, 200000);
  const MeshTemplate t = colored_template();
  auto first = generate_policy_from_template("t", "10.0.0.1", "10.0.0.2/32", t, ids);
  auto other = generate_policy_from_template("t", "10.0.0.1", "10.0.0.3/32", t, ids);
  // Repeats first's headend and endpoint, so the name is the same and the stored index 100001
  // comes back without a second allocation.
  auto again = generate_policy_from_template("t", "10.0.0.1", "10.0.0.2/32", t, ids);
  EXPECT_EQ(first.second.policy_index, 100001);
  EXPECT_EQ(other.second.policy_index, 100002);
  EXPECT_EQ(again, first);
  EXPECT_EQ(ids.next_id, 100003);
  EXPECT_EQ(ids.policy_ids.size(), 2u);
}

TEST(PolicyFromTemplate, WholePolicyAsPublished) {
  MeshTemplate t = colored_template();
  t.valid_config = false;  // the template's own validity and reason are not taken over
  t.invalid_config_reason = "bad";
  // Set on the template, yet the expected JSON below publishes shutdown false.
  t.shutdown = true;
  t.description = "mesh d";
  t.srte_distinguisher = 1;
  t.setup_priority = 3;
  t.ipv4_access_list = std::vector<AccessList>{{10, "permit", "any"}};
  t.install_protocol = "srte";
  t.install_peer_group_name = "g";
  t.install_type = "bgp";
  t.install_peer_list = std::vector<std::map<std::string, std::string>>{{{"peer", "10.0.0.9"}}};
  CandidatePath cp;
  cp.path_option = "dynamic";
  cp.path_preference = 200;
  t.candidate_paths = std::vector<CandidatePath>{cp};
  PolicyIdManager ids(100001, 200000);
  auto [name, policy] = generate_policy_from_template("t1", "10.0.0.1", "10.0.0.2/32", t, ids);
  EXPECT_EQ(name, "h10.0.0.1_e10.0.0.2/32_c100");
  // Compared as one string, so key order and every null field count. configured_setup_priority
  // echoes setup_priority 3, and srte_distinguisher is (1 << 24) + 100001. candidate_paths is
  // written by the same serializer, so its text follows that serializer.
  const std::string expected =
      R"({"valid_config":true,"success":false,"mesh_template_name":"t1",)"
      R"("invalid_config_reason":"N/A","last_config_update_time":"2024-05-06 07:08:09.000",)"
      R"("shutdown":false,"rsvp_te":null,"epe_only":null,"description":"mesh d",)"
      R"("policy_index":100001,"srte_distinguisher":16877217,"bandwidth":null,)"
      R"("bandwidth_type":null,"minimum_bandwidth":null,"maximum_bandwidth":null,)"
      R"("aggregate_metric":null,"binding_sid":null,"route_key":null,"setup_priority":3,)"
      R"("hold_priority":null,"configured_setup_priority":3,"configured_hold_priority":null,)"
      R"("reason_failed":null,"calculation_time_ms":null,"last_recalc_time":null,)"
      R"("headend":"10.0.0.1","topology_id":1,"endpoint":"10.0.0.2/32","color":100,)"
      R"("service_loopback":null,"enlp":null,"msd":null,"topologies":null,"install_peer":null,)"
      R"("install_protocol":"srte","install_peer_group_name":"g","install_type":"bgp",)"
      R"("install_peer_list":[{"peer":"10.0.0.9"}],"sid_lists":null,"rsvp_ero":null,)"
      R"("candidate_paths":)" +
      json::to_json(*t.candidate_paths) +
      R"(,"path_chunks":null,"endpoint_dict":null,"lu_next_hop":null,)"
      R"("active_endpoint_override":null})";
  EXPECT_EQ(json::to_json(policy), expected);
}

}  // namespace
}  // namespace qv
