/*
 * Drives the engine end to end with three IS-IS level-2 nodes. It sends their loopback prefixes
 * with node SIDs, their router-id to system-id mappings and then one mesh template. It checks the
 * "mesh" policies on UpdatePolicy and their withdrawal on WithdrawPolicy after DelTemplate. Every
 * helper builds ids and payloads from a node number n, so the three nodes differ only in n.
 * Readers start from the current end of each topic, before anything is sent, so only records
 * caused by this test are read.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <set>
#include <string>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"

namespace qv::e2e {
namespace {

using MeshTemplateE2e = EngineFixture;

// node(3) gives "0000.0000.0003.00"; only a single-digit n keeps this shape.
std::string node(int n) { return "0000.0000.000" + std::to_string(n) + ".00"; }

std::string router_id(int n) { return "10.0.0." + std::to_string(n); }

std::string prefix(int n) { return router_id(n) + "/32"; }

// The node's route_key is "n" plus n, and its igp_router_id is node(n), the same id that the
// prefix and mapping payloads refer to.
std::string node_payload(int n) {
  return R"({"pseudonode":false,"route_key":"n)" + std::to_string(n) +
         R"(","identifier":0,"protocol_id":2,"autonomous_system":65000,"igp_router_id":")" +
         node(n) + R"("})";
}

// The node's loopback with a node SID (N set, not re-advertised).
std::string prefix_payload(int n) {
  // The prefix SID value is n itself.
  return R"([{"route_key":"p)" + std::to_string(n) +
         R"(","identifier":0,"protocol_id":2,"autonomous_system":65000,"igp_router_id":")" +
         node(n) + R"(","prefix":")" + prefix(n) +
         R"(","bgp_ls_attributes":{"prefix_sid":{"algorithm":0,"prefix_sid":)" + std::to_string(n) +
         R"(,"prefix_flags":{"node":true,"readvertisement":false,"nophp":false,"expnull":false,)"
         R"("value":false,"local":false}},"prefix_attribute_flags":{"node":true}}}])";
}

// Color 100 here is what the "_c100" suffix of every expected policy name comes from.
constexpr const char* kTemplate =
    R"({"valid_config":true,"invalid_config_reason":"","last_config_update_time":"t",)"
    R"("shutdown":false,"srte_distinguisher":1,"topology_id":1,"color":100,)"
    R"("candidate_paths":[{"valid_config":true,"path_option":"dynamic","path_preference":100}]})";

// A template over a three-node IS-IS level-2 topology gives one policy per ordered pair, published
// as "mesh"; deleting the template withdraws them all.
TEST_F(MeshTemplateE2e, AddTemplatePublishesEveryPairAndDelTemplateWithdrawsThem) {
  // Both readers open after the engine starts and before the first send.
  auto engine = start_engine(broker);
  auto updates = reader_from_now("UpdatePolicy");
  auto withdrawals = reader_from_now("WithdrawPolicy");

  for (int n = 1; n <= 3; ++n) {
    // An AddRoute message is an array of operation, topology, database, key and payload.
    ASSERT_TRUE(producer.send(
        "AddRoute", R"(["add",1,"isis_l2_nodes",")" + node(n) + R"(",)" + node_payload(n) + "]"));
    ASSERT_TRUE(producer.send("AddRoute", R"(["add",1,"isis_prefixes",")" + prefix(n) + R"(",)" +
                                              prefix_payload(n) + "]"));
    ASSERT_TRUE(producer.send("AddRoute", R"(["add",1,"isis_rid_sysid_mappings",")" + router_id(n) +
                                              R"(",")" + node(n) + R"("])"));
  }
  // The template name t1 sits at index 3 of the AddTemplate array, after three nulls.
  ASSERT_TRUE(
      producer.send("AddTemplate", std::string(R"([null,null,null,"t1",)") + kTemplate + "]"));

  std::set<std::string> expected;
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) {
      if (a != b) expected.insert("h" + router_id(a) + "_e" + prefix(b) + "_c100");
    }
  }
  // Runs may repeat the same policies; the last update of each name counts.
  std::map<std::string, boost::json::object> published;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // The loop stops when all six distinct names have been seen or after 20s; repeats overwrite
  // their entry and do not raise the count.
  while (published.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    auto r = updates->next(1s);
    if (!r) continue;
    auto items = boost::json::parse(r->value).as_array();
    ASSERT_EQ(items.size(), 3u) << r->value;
    const std::string name(items[0].as_string());
    EXPECT_EQ(items[1], "mesh") << r->value;
    EXPECT_TRUE(expected.contains(name)) << r->value;
    published[name] = items[2].as_object();
  }
  ASSERT_EQ(published.size(), expected.size()) << engine->stderr_text();

  std::set<std::int64_t> indexes;
  for (const auto& [name, policy] : published) {
    EXPECT_EQ(policy.at("mesh_template_name"), "t1");
    const std::int64_t index = policy.at("policy_index").as_int64();
    // Each index lies in [100001, 200000], and the distinguisher is 2^24 plus the index, so index
    // 100001 gives 16777216 + 100001 = 16877217.
    EXPECT_GE(index, 100001);
    EXPECT_LE(index, 200000);
    indexes.insert(index);
    EXPECT_EQ(policy.at("srte_distinguisher").as_int64(), (std::int64_t{1} << 24) + index) << name;
    EXPECT_EQ(policy.at("success"), false) << "calculated, and failed for now";
  }
  // Six distinct indexes mean no two policies share an index.
  EXPECT_EQ(indexes.size(), expected.size()) << "distinct indexes";

  ASSERT_TRUE(producer.send("DelTemplate", R"([null,null,null,"t1",null])"));
  std::set<std::string> withdrawn;
  // Exactly one withdrawal per published name is read.
  for (const Record& r : withdrawals->read(expected.size(), 20s)) {
    auto items = boost::json::parse(r.value).as_array();
    ASSERT_EQ(items.size(), 3u) << r.value;
    EXPECT_EQ(items[1], "mesh");
    // A withdrawal carries an empty object as its payload.
    EXPECT_EQ(items[2], boost::json::object{});
    withdrawn.insert(std::string(items[0].as_string()));
  }
  EXPECT_EQ(withdrawn, expected);
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
