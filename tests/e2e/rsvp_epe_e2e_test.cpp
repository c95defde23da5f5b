/*
 * Runs the engine against a two-router IS-IS topology with one EPE egress router and checks what
 * it publishes back. The string builders write AddRoute and AddPolicy payloads by hand. The test
 * sends them in order, then reads UpdatePolicy until the RSVP-TE policy "r1" and the EPE-only
 * policy "e1" succeed, and reads UpdateBandwidth until the link and the peer show the reserved
 * bandwidth. A second peering and policy "e2" are then added to the same engine, so the last step
 * depends on the state the earlier steps left.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"

namespace qv::e2e {
namespace {

using RsvpEpeE2e = EngineFixture;

// System ids end in "00": other endings are pseudonodes.
std::string node(const std::string& id) {
  // The same id goes into igp_router_id here and into the igp_router_id and remote_igp_router_id
  // that link() writes, which is what joins nodes and links.
  return R"({"pseudonode":false,"route_key":"n-)" + id +
         R"(","identifier":0,"protocol_id":2,"autonomous_system":65000,"igp_router_id":")" + id +
         R"("})";
}

std::string link(const std::string& from, const std::string& to, const std::string& address) {
  // The route key "from>to" is what the bandwidth check matches on. Each direction has metric 10
  // and 100 unreserved at all eight priorities, and `address` becomes the far-end address that an
  // RSVP ERO lists.
  return R"({"route_key":")" + from + ">" + to +
         R"(","identifier":0,"protocol_id":2,"autonomous_system":65000,"igp_router_id":")" + from +
         R"(","remote_autonomous_system":65000,"remote_igp_router_id":")" + to +
         R"(","ipv4_neighbor_address":")" + address +
         R"(","bgp_ls_attributes":{"igp_metric":10,)"
         R"("unreserved_bandwidth":[100,100,100,100,100,100,100,100]}})";
}

constexpr const char* kPrefix =
    R"({"route_key":"p","identifier":0,"protocol_id":2,"autonomous_system":65000,)"
    R"("igp_router_id":"0000.0002.0000","prefix":"192.0.2.2/32"})";

std::string peer(const std::string& remote) {
  return R"({"remote_ip":")" + remote +
         R"(","node_ipv4_address":"192.0.2.2",)"
         R"("unreserved_bandwidth":[100,100,100,100,100,100,100,100]})";
}

std::string ls_link(const std::string& neighbor) {
  // The route key includes the neighbour, so two peerings on one router stay separate entries.
  // Every call gives peer node SID 24002, which is why e2 also expects 24002.
  return R"({"route_key":"e-)" + neighbor +
         R"(","protocol_id":7,"autonomous_system":65000,"bgp_router_id":"192.0.2.2",)"
         R"("remote_autonomous_system":65001,"remote_bgp_router_id":"203.0.113.2",)"
         R"("ipv4_interface_address":"203.0.113.1","ipv4_neighbor_address":")" +
         neighbor +
         R"(","bgp_ls_attributes":{"peer_sids":[{"peer_type":"peer_node","peer_flags":{"value":true,)"
         R"("local":false,"backup":false,"persistent":false},"peer_sid":24002}]}})";
}

std::string policy(const std::string& kind, const std::string& endpoint, int distinguisher,
                   int bandwidth) {
  // `kind` is spliced in as a raw JSON member, for example "rsvp_te":true. Headend and service
  // loopback are fixed, the input says success false, and there is one dynamic candidate path that
  // carries `bandwidth`.
  return R"({"valid_config":true,"success":false,"invalid_config_reason":"",)"
         R"("last_config_update_time":"2024-01-01 00:00:00.000","shutdown":false,)" +
         kind + R"(,"headend":"192.0.2.1","endpoint":")" + endpoint +
         R"(","topology_id":1,"setup_priority":3,"hold_priority":3,"srte_distinguisher":)" +
         std::to_string(distinguisher) +
         R"(,"service_loopback":"198.51.100.1","candidate_paths":[{"valid_config":true,)"
         R"("path_option":"dynamic","path_preference":100,"bandwidth":)" +
         std::to_string(bandwidth) + "}]}";
}

// An RSVP-TE policy and an EPE-only policy with bandwidth come back calculated, and the link and
// the egress peer they use are published with their bandwidth lowered.
TEST_F(RsvpEpeE2e, BothPoliciesComeBackWithTheirPathsAndBandwidth) {
  auto engine = start_engine(broker);
  auto updates = reader_from_now("UpdatePolicy");
  auto bandwidth = reader_from_now("UpdateBandwidth");

  // Topology comes first, then the egress data, then the policies. The link is sent from both ends
  // so that both directions exist.
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"AddRoute", R"(["add",1,"isis_l2_nodes","0000.0001.0000",)" + node("0000.0001.0000") + "]"},
      {"AddRoute", R"(["add",1,"isis_l2_nodes","0000.0002.0000",)" + node("0000.0002.0000") + "]"},
      {"AddRoute", R"(["add",1,"isis_rid_sysid_mappings","192.0.2.1","0000.0001.0000"])"},
      {"AddRoute", R"(["add",1,"isis_rid_sysid_mappings","192.0.2.2","0000.0002.0000"])"},
      {"AddRoute", R"(["add",1,"isis_links","0000.0001.0000",[)" +
                       link("0000.0001.0000", "0000.0002.0000", "10.0.0.2") + "]]"},
      {"AddRoute", R"(["add",1,"isis_links","0000.0002.0000",[)" +
                       link("0000.0002.0000", "0000.0001.0000", "10.0.0.1") + "]]"},
      {"AddRoute", std::string(R"(["add",1,"isis_prefixes","192.0.2.2",[)") + kPrefix + "]]"},
      {"AddRoute",
       R"(["add","epe","configured_egress_nodes","192.0.2.2",[)" + peer("203.0.113.2") + "]]"},
      {"AddRoute", R"(["add","epe","ls_links","192.0.2.2",[)" + ls_link("203.0.113.2") + "]]"},
      {"AddPolicy",
       R"([null,null,null,"r1",)" + policy(R"("rsvp_te":true)", "192.0.2.2", 5, 30) + "]"},
      {"AddPolicy",
       R"([null,null,null,"e1",)" + policy(R"("epe_only":true)", "203.0.113.2", 6, 20) + "]"},
  };
  // Stops at the first send that fails and prints that payload.
  for (const auto& [topic, value] : messages) ASSERT_TRUE(producer.send(topic, value)) << value;

  // Runs may come before every message arrived; wait for both policies to succeed.
  std::map<std::string, boost::json::object> latest;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Only the latest update per name counts, so a failed early run is overwritten once a later run
  // succeeds.
  auto succeeded = [&](const std::string& name) {
    return latest.count(name) && latest[name].at("success") == true;
  };
  while (!(succeeded("r1") && succeeded("e1")) && std::chrono::steady_clock::now() < deadline) {
    auto r = updates->next(1s);
    if (!r) continue;
    // Each UpdatePolicy record is a three-element array: the policy name first and the policy
    // object third.
    auto items = boost::json::parse(r->value).as_array();
    ASSERT_EQ(items.size(), 3u) << r->value;
    latest[std::string(items[0].as_string())] = items[2].as_object();
  }
  // On timeout, prints both last-seen policies and the engine's stderr.
  ASSERT_TRUE(succeeded("r1") && succeeded("e1")) << boost::json::serialize(latest["r1"]) << "\n"
                                                  << boost::json::serialize(latest["e1"]) << "\n"
                                                  << engine->stderr_text();

  const auto& r1 = latest["r1"];
  EXPECT_EQ(r1.at("rsvp_ero"), boost::json::parse(R"(["10.0.0.2"])"));
  // The key is built from distinguisher 5, the service loopback and the endpoint.
  EXPECT_EQ(r1.at("route_key"), "[5][198.51.100.1][192.0.2.2]");
  EXPECT_EQ(r1.at("topologies"), boost::json::parse(R"(["1"])"));
  EXPECT_EQ(r1.at("bandwidth"), 30);
  const auto& e1 = latest["e1"];
  // One list with one adjacency: SID 24002 and the interface and neighbour addresses from ls_link.
  EXPECT_EQ(e1.at("sid_lists"),
            boost::json::parse(R"([[{"ADJ":{"af":"ipv4","sid_value":24002,)"
                               R"("local_ip":"203.0.113.1","remote_ip":"203.0.113.2"}}]])"));
  // The labelled next hop is the egress router where the peer is configured.
  EXPECT_EQ(e1.at("lu_next_hop"), "192.0.2.2");
  // The EPE key carries distinguisher 6 and the service loopback as a /32, with no endpoint.
  EXPECT_EQ(e1.at("route_key"), "[6][198.51.100.1/32]");

  // The bandwidth state published after those updates: both resources lowered from priority 3.
  const auto link_values = boost::json::parse("[100,100,100,70,70,70,70,70]");
  // Worked numbers: on the link 100 − 30 (r1) = 70, on the peer 100 − 20 (e1) = 80. Both policies
  // use priority 3, so indexes 3..7 drop and 0..2 stay at 100.
  const auto peer_values = boost::json::parse("[100,100,100,80,80,80,80,80]");
  bool link_seen = false, peer_seen = false;
  deadline = std::chrono::steady_clock::now() + 10s;
  while (!(link_seen && peer_seen) && std::chrono::steady_clock::now() < deadline) {
    auto r = bandwidth->next(1s);
    if (!r) continue;
    auto items = boost::json::parse(r->value).as_array();
    // UpdateBandwidth records have four elements: element 0 is "epe" for peers, and element 3 is
    // the array of records.
    ASSERT_EQ(items.size(), 4u) << r->value;
    for (const auto& record : items[3].as_array()) {
      const auto& o = record.as_object();
      // Peers carry unreserved_bandwidth at top level, while links carry it under
      // bgp_ls_attributes. Only the 0000.0001.0000>0000.0002.0000 direction is checked.
      if (items[0] == "epe") {
        if (o.at("unreserved_bandwidth") == peer_values) peer_seen = true;
      } else if (o.at("route_key") == "0000.0001.0000>0000.0002.0000" &&
                 o.at("bgp_ls_attributes").at("unreserved_bandwidth") == link_values) {
        link_seen = true;
      }
    }
  }
  EXPECT_TRUE(link_seen);
  EXPECT_TRUE(peer_seen);

  // A peering learned after the egress links were looked up is found: the route handler drops
  // the egress-link index when the egress store changes.
  ASSERT_TRUE(producer.send("AddRoute", R"(["add","epe","configured_egress_nodes","192.0.2.2",[)" +
                                            peer("203.0.113.2") + "," + peer("203.0.113.6") +
                                            "]]"));
  // Both ls_links are re-sent together with the same SID. The expected remote_ip at the end is
  // what tells the new peering apart.
  ASSERT_TRUE(producer.send("AddRoute", R"(["add","epe","ls_links","192.0.2.2",[)" +
                                            ls_link("203.0.113.2") + "," + ls_link("203.0.113.6") +
                                            "]]"));
  // Distinguisher 7 keeps e2's key apart from e1's.
  ASSERT_TRUE(producer.send(
      "AddPolicy",
      R"([null,null,null,"e2",)" + policy(R"("epe_only":true)", "203.0.113.6", 7, 20) + "]"));
  deadline = std::chrono::steady_clock::now() + 20s;
  while (!succeeded("e2") && std::chrono::steady_clock::now() < deadline) {
    auto r = updates->next(1s);
    if (!r) continue;
    auto items = boost::json::parse(r->value).as_array();
    // Unlike the first loop, records are not size-checked here.
    latest[std::string(items[0].as_string())] = items[2].as_object();
  }
  ASSERT_TRUE(succeeded("e2")) << boost::json::serialize(latest["e2"]);
  EXPECT_EQ(latest["e2"].at("sid_lists"),
            boost::json::parse(R"([[{"ADJ":{"af":"ipv4","sid_value":24002,)"
                               R"("local_ip":"203.0.113.1","remote_ip":"203.0.113.6"}}]])"));
  // The engine must still be running after every step.
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
