// An explicit policy that leaves its topology over a BGP egress peering, end to end: the routes
// and the policy as messages, the calculated policy back on UpdatePolicy.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "calc/multi_topology_fixture.h"
#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "json/codec.h"
#include "policy/policy.h"

namespace qv::e2e {
namespace {

using MultiTopologyE2e = EngineFixture;

std::string quoted(const std::string& s) { return json::to_json(s); }

template <class T>
std::string add_route(const std::string& topology, const std::string& database,
                      const std::string& key, const T& payload) {
  return "[\"add\"," + topology + "," + quoted(database) + "," + quoted(key) + "," +
         json::to_json(payload) + "]";
}

// Every entry of one IGP topology of the fixture, as AddRoute messages.
std::vector<std::string> topology_routes(i32 id, const Topology& t) {
  const std::string topology = std::to_string(id);
  std::vector<std::string> out;
  auto nodes = [&](const char* database, const NodeTable& table) {
    for (const auto& [key, node] : table) out.push_back(add_route(topology, database, key, node));
  };
  nodes("isis_l2_nodes", t.isis_l2_nodes);
  nodes("isis_l1_l2_nodes", t.isis_l1_l2_nodes);
  nodes("isis_l1_nodes", t.isis_l1_nodes);
  for (const auto& [key, links] : t.isis_links) {
    out.push_back(add_route(topology, "isis_links", key, links));
  }
  for (const auto& [key, prefixes] : t.isis_prefixes) {
    out.push_back(add_route(topology, "isis_prefixes", key, prefixes));
  }
  for (const auto& [key, system_id] : t.isis_rid_sysid_mappings) {
    out.push_back(add_route(topology, "isis_rid_sysid_mappings", key, system_id));
  }
  return out;
}

std::vector<i64> labels(const boost::json::value& list) {
  std::vector<i64> out;
  for (const auto& entry : list.as_array()) {
    const auto& tagged = entry.as_object();
    out.push_back(tagged.begin()->value().at("sid_value").as_int64());
  }
  return out;
}

// Topology 1 (H1 to the egress router E1), the egress link E1 -> 3.3.3.1 with its peer SID, and
// topology 3 behind the peer; the policy's hops are E1 and the peer's address.
TEST_F(MultiTopologyE2e, EgressPolicyComesBackWithItsPieces) {
  mt_test::Network net;
  std::vector<std::string> routes = topology_routes(1, net.db.at(1));
  for (const std::string& r : topology_routes(3, net.db.at(3))) routes.push_back(r);
  for (const auto& [key, links] : net.epe.ls_links) {
    routes.push_back(add_route("\"epe\"", "ls_links", key, links));
  }

  Policy p;
  p.valid_config = true;
  p.last_config_update_time = "2024-01-01 00:00:00.000";
  p.headend = "1.1.1.1";
  p.topology_id = 1;
  p.endpoint = "3.3.3.9";
  p.color = 100;
  p.srte_distinguisher = 7;
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.install_protocol = "srte";
  CandidatePath cp = mt_test::explicit_path(
      {mt_test::hop(1, "loose", "1.1.1.4"), mt_test::hop(2, "strict", "192.168.0.2")});
  cp.valid_config = true;
  cp.path_preference = 100;
  p.candidate_paths = std::vector{cp};

  auto engine = start_engine(broker);
  auto updates = reader_from_now("UpdatePolicy");
  for (const std::string& r : routes) ASSERT_TRUE(producer.send("AddRoute", r)) << r;
  ASSERT_TRUE(producer.send("AddPolicy", "[null,null,null,\"p1\"," + json::to_json(p) + "]"));

  // Runs may start before every route is in; the last one calculates the whole path.
  std::optional<boost::json::object> policy;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!policy && std::chrono::steady_clock::now() < deadline) {
    auto r = updates->next(1s);
    if (!r) continue;
    auto items = boost::json::parse(r->value).as_array();
    ASSERT_EQ(items.size(), 3u) << r->value;
    if (items[0] == "p1" && items[2].at("success") == true) policy = items[2].as_object();
  }
  ASSERT_TRUE(policy) << engine->stderr_text();

  const auto& chunks = policy->at("path_chunks").as_array();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].at("epe_topology"), false);
  EXPECT_EQ(chunks[0].at("topology_id"), 1);
  EXPECT_EQ(chunks[1].at("epe_topology"), true);
  EXPECT_EQ(chunks[1].at("endpoint_dict").at("epe_label"), mt_test::kEpeLabel);
  EXPECT_EQ(chunks[1].at("epe_endpoint").at("endpoint_type"), "bgp_ls_ipv4");
  EXPECT_EQ(chunks[2].at("epe_topology"), false);
  EXPECT_EQ(chunks[2].at("topology_id"), 3);

  const auto& lists = policy->at("sid_lists").as_array();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(labels(lists[0]), (std::vector<i64>{16004, mt_test::kEpeLabel, 16039}));
  EXPECT_EQ(policy->at("topologies"), boost::json::parse(R"(["1","epe","3"])"));
  EXPECT_EQ(policy->at("route_key"), "[96][7][100][3.3.3.9]");
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
