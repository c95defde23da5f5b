/*
 * Sends one IS-IS link and one policy to a running engine, then checks three outputs of the run
 * that includes the policy. These are a PolicyRecalcStats record, exactly one UpdatePolicy record
 * for the policy, and an UpdateBandwidth record for the link's node. Readers start from the
 * current end of each topic before the sends, so earlier records are never read.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"

namespace qv::e2e {
namespace {

using RecalculationE2e = EngineFixture;

// The link runs from 0000.0000.0001 to 0000.0000.0002 with metric 10, and its eight
// unreserved-bandwidth values must come back unchanged.
constexpr const char* kLink =
    R"({"route_key":"l1","identifier":0,"protocol_id":2,"autonomous_system":65000,)"
    R"("igp_router_id":"0000.0000.0001","remote_autonomous_system":65000,)"
    R"("remote_igp_router_id":"0000.0000.0002","ipv4_interface_address":"10.0.0.1",)"
    R"("ipv4_neighbor_address":"10.0.0.2","bgp_ls_attributes":{"igp_metric":10,)"
    R"("unreserved_bandwidth":[8,7,6,5,4,3,2,1]}})";

// The policy has color 7 and setup priority 3, and it has no candidate paths.
constexpr const char* kPolicy =
    R"({"valid_config":true,"success":false,"invalid_config_reason":"",)"
    R"("last_config_update_time":"2024-01-01 00:00:00.000","shutdown":false,"color":7,)"
    R"("headend":"192.0.2.1","endpoint":"192.0.2.2","topology_id":1,"setup_priority":3})";

// A route and a policy reach the engine; one run later the statistics, the policy and the links'
// bandwidth state come back.
TEST_F(RecalculationE2e, ARouteAndAPolicyComeBackAfterOneRun) {
  auto engine = start_engine(broker);
  auto stats = reader_from_now("PolicyRecalcStats");
  auto updates = reader_from_now("UpdatePolicy");
  auto bandwidth = reader_from_now("UpdateBandwidth");

  // The payload is a list holding the single link, keyed by its local router id.
  ASSERT_TRUE(producer.send(
      "AddRoute", std::string(R"(["add",1,"isis_links","0000.0000.0001",[)") + kLink + "]]"));
  ASSERT_TRUE(producer.send("AddPolicy", std::string(R"([null,null,null,"p1",)") + kPolicy + "]"));

  // The calculation fails every policy for now; the route alone may have had a run of its own.
  std::optional<boost::json::array> run;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!run && std::chrono::steady_clock::now() < deadline) {
    auto r = stats->next(1s);
    if (!r) continue;
    auto items = boost::json::parse(r->value).as_array();
    ASSERT_EQ(items.size(), 6u) << r->value;
    // The first stats record whose second element is 1 is taken; records with any other value
    // there, such as one from a route-only run, are skipped.
    if (items[1].as_int64() == 1) run = items;
  }
  ASSERT_TRUE(run) << engine->stderr_text();
  // The remaining fields are checked by position: the first is 0, the third is a string, the
  // fourth is non-negative and the sixth is 0.
  EXPECT_EQ((*run)[0].as_int64(), 0);
  EXPECT_TRUE((*run)[2].is_string());
  EXPECT_GE((*run)[3].as_int64(), 0);
  EXPECT_LE((*run)[4].as_int64(), 1) << "the first or second run";
  EXPECT_EQ((*run)[5].as_int64(), 0);

  auto update = updates->next(5s);
  ASSERT_TRUE(update);
  auto policy = boost::json::parse(update->value).as_array();
  ASSERT_EQ(policy.size(), 3u);
  EXPECT_EQ(policy[0], "p1");
  // Plain policies are published in the "normal" group, unlike the "mesh" group used for
  // templates.
  EXPECT_EQ(policy[1], "normal");
  EXPECT_EQ(policy[2].at("color"), 7);
  EXPECT_EQ(policy[2].at("success"), false);

  auto links = bandwidth->next(5s);
  ASSERT_TRUE(links);
  // A bandwidth record holds topology, protocol, node key and that node's list of links.
  auto items = boost::json::parse(links->value).as_array();
  ASSERT_EQ(items.size(), 4u) << links->value;
  EXPECT_EQ(items[0], 1);
  EXPECT_EQ(items[1], "isis");
  EXPECT_EQ(items[2], "0000.0000.0001");
  ASSERT_EQ(items[3].as_array().size(), 1u);
  const auto& link = items[3].as_array()[0].as_object();
  EXPECT_EQ(link.at("route_key"), "l1");
  EXPECT_EQ(link.at("bgp_ls_attributes").at("unreserved_bandwidth"),
            boost::json::parse("[8,7,6,5,4,3,2,1]"));
  // No policy is recorded on the link, so the field is null.
  EXPECT_TRUE(link.at("provisioned_policies").is_null());
  // Any second update within one second fails the test.
  EXPECT_FALSE(updates->next(1s)) << "one policy, one update";
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
