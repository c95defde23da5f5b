/*
 * Pins the exact JSON text written for keepalives, withdrawals, recalculation statistics, log
 * lines, policy updates and bandwidth updates, including integer extremes and string escaping.
 */
#include "engine/messages.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace qv {
namespace {

TEST(Messages, FixedShapes) {
  EXPECT_EQ(write_keepalive(1700000000), R"(["keepalive",1700000000])");
  // The quote in the name is escaped, and a withdrawal carries an empty object as its third item.
  EXPECT_EQ(write_withdraw_policy("p\"1", "mesh"), R"(["p\"1","mesh",{}])");
  EXPECT_EQ(write_recalc_stats(0, 0, "2024-05-01 13:45:12.345", 0, 0, 0),
            R"([0,0,"2024-05-01 13:45:12.345",0,0,0])");
  // The largest u64 and the smallest i32 print exactly; the minimum is written as -2147483647 - 1
  // because 2147483648 does not fit an int literal.
  EXPECT_EQ(write_recalc_stats(18446744073709551615u, 1, "t", 18446744073709551615u, 2147483647,
                               -2147483647 - 1),
            R"([18446744073709551615,1,"t",18446744073709551615,2147483647,-2147483648])");
  EXPECT_EQ(write_log_line("engine", "Info", "a\\b\n"), R"(["engine","Info","a\\b\n"])");
}

TEST(Messages, UpdatePolicyCarriesKindAndWholeRecord) {
  Policy p;
  p.valid_config = true;
  p.last_config_update_time = "now";
  EXPECT_EQ(policy_kind(p), "normal");
  // The kind stays "normal" until a mesh template name is set.
  p.mesh_template_name = "t1";
  EXPECT_EQ(policy_kind(p), "mesh");

  std::string text = write_update_policy("na\\me", policy_kind(p), p);
  EXPECT_EQ(text, R"(["na\\me","mesh",)" + json::to_json(p) + "]");
  auto v = boost::json::parse(text);
  const auto& policy = v.as_array()[2].as_object();
  EXPECT_EQ(policy.at("mesh_template_name"), "t1");
  // An unset reason_failed is written as null rather than left out.
  EXPECT_TRUE(policy.at("reason_failed").is_null());
}

TEST(Messages, BandwidthForms) {
  IgpLink link;
  link.route_key = "k";
  link.provisioned_policies = std::map<i32, std::vector<std::string>>{{7, {"p"}}};
  EXPECT_EQ(write_update_bandwidth(-5, "isis", "0000.0000.0001", {link}),
            "[-5,\"isis\",\"0000.0000.0001\",[" + json::to_json(link) + "]]");
  // Integer map keys become string keys in the JSON object.
  EXPECT_NE(json::to_json(link).find(R"("provisioned_policies":{"7":["p"]})"), std::string::npos);
  EXPECT_EQ(write_update_bandwidth(0, "ospf", "1.1.1.1", {}), R"([0,"ospf","1.1.1.1",[]])");

  ConfiguredEgressPeer peer;
  peer.remote_ip = "10.0.0.1";
  // The egress form fixes the first two items to "epe" and "bgp".
  EXPECT_EQ(write_update_bandwidth("9.9.9.9", {peer}),
            "[\"epe\",\"bgp\",\"9.9.9.9\",[" + json::to_json(peer) + "]]");
}

}  // namespace
}  // namespace qv
