/*
 * Builds a four-router IS-IS square from the project's own topology and policy types serialized
 * with json::to_json, and sends it with two R1-to-R4 policies, one dynamic and one with a strict
 * hop through R3. It then drains UpdatePolicy and PolicyRecalcStats until a stats record reports 2
 * and both policies succeed. Last it checks labels, metrics, route keys and next hops against
 * values worked out from the square.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "e2e/engine_fixture.h"
#include "e2e/harness.h"
#include "e2e/kafka_clients.h"
#include "json/codec.h"
#include "policy/policy.h"
#include "topology/igp_link.h"
#include "topology/igp_prefix.h"
#include "topology/node.h"

namespace qv::e2e {
namespace {

using SrPolicyE2e = EngineFixture;

//   R1 --10-- R2          IS-IS level 2, SRGB 16000..23999, node SIDs 1..4 for 192.0.2.1..4,
//    |         |          adjacency SIDs 240ab on the link from Ra to Rb.
//   10        10
//    |         |
//   R3 --10-- R4
// Router node ids end in "00"; others are pseudonodes.
std::string sys(int n) { return "0000.0000.000" + std::to_string(n) + ".00"; }
// The loopback 192.0.2.n is also the prefix key and the rid mapping key.
std::string rid(int n) { return "192.0.2." + std::to_string(n); }

IgpLink link(int from, int to) {
  IgpLink l;
  l.route_key = "l" + std::to_string(from) + std::to_string(to);
  l.protocol_id = 2;
  l.igp_router_id = sys(from);
  l.remote_igp_router_id = sys(to);
  l.ipv4_interface_address =
      "10." + std::to_string(from) + std::to_string(to) + ".0." + std::to_string(from);
  l.ipv4_neighbor_address =
      "10." + std::to_string(from) + std::to_string(to) + ".0." + std::to_string(to);
  auto& a = l.bgp_ls_attributes.emplace();
  a.igp_metric = 10;
  a.te_default_metric = 10;
  AdjSid adj;
  adj.adj_flags.af = false;
  adj.adj_flags.value = true;
  adj.adj_flags.local = true;
  adj.adj_sid = 24000 + from * 10 + to;
  a.adj_sids = std::vector<AdjSid>{adj};
  return l;
}

// The payload is inserted as raw JSON, so callers quote strings themselves (see the sysid
// mapping).
std::string route(const std::string& table, const std::string& key, const std::string& payload) {
  return R"(["add",1,")" + table + R"(",")" + key + R"(",)" + payload + "]";
}

// The neighbour map gives each router two links, so every link is sent once from each end.
std::vector<std::string> square_routes() {
  const std::map<int, std::vector<int>> neighbours = {
      {1, {2, 3}}, {2, {1, 4}}, {3, {1, 4}}, {4, {2, 3}}};
  std::vector<std::string> out;
  for (const auto& [n, next] : neighbours) {
    Node node;
    node.route_key = sys(n);
    node.protocol_id = 2;
    node.igp_router_id = sys(n);
    auto& attrs = node.bgp_ls_attributes.emplace();
    // The prefix SID index n maps to label 16000 + n, so R3 is 16003 and R4 is 16004.
    attrs.srgb_base = 16000;
    attrs.srgb_range = 8000;
    out.push_back(route("isis_l2_nodes", sys(n), json::to_json(node)));
    out.push_back(route("isis_rid_sysid_mappings", rid(n), "\"" + sys(n) + "\""));
    std::string links = "[";
    // `links` starts as "[", so a comma goes in only once size exceeds 1, which means from the
    // second link on.
    for (int m : next) links += (links.size() > 1 ? "," : "") + json::to_json(link(n, m));
    out.push_back(route("isis_links", sys(n), links + "]"));
    IgpPrefix prefix;
    prefix.route_key = rid(n);
    prefix.protocol_id = 2;
    prefix.igp_router_id = sys(n);
    prefix.prefix = rid(n) + "/32";
    auto& sid = prefix.bgp_ls_attributes.emplace().prefix_sid.emplace();
    sid.prefix_sid = n;
    sid.prefix_flags.node = true;
    sid.prefix_flags.readvertisement = false;
    sid.prefix_flags.mapping_server = false;
    prefix.bgp_ls_attributes->prefix_attribute_flags.emplace().node = true;
    out.push_back(route("isis_prefixes", rid(n), "[" + json::to_json(prefix) + "]"));
  }
  return out;
}

// Only the candidate path differs between the two policies. Headend R1, endpoint R4, color 100,
// distinguisher 7 and priority 7 are shared.
std::string policy_message(const std::string& name, const CandidatePath& cp) {
  Policy p;
  p.valid_config = true;
  p.last_config_update_time = "2024-01-01 00:00:00.000";
  p.headend = rid(1);
  p.endpoint = rid(4);
  p.topology_id = 1;
  p.color = 100;
  p.srte_distinguisher = 7;
  p.install_protocol = "srte";
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.candidate_paths = std::vector<CandidatePath>{cp};
  return R"([null,null,null,")" + name + R"(",)" + json::to_json(p) + "]";
}

// Labels of every list, as the engine writes them.
std::vector<std::vector<std::int64_t>> labels(const boost::json::value& lists) {
  // Each SID object holds either PREFIX or ADJ. boost::json's at() throws if ADJ is absent too.
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& list : lists.as_array()) {
    auto& l = out.emplace_back();
    for (const auto& sid : list.as_array()) {
      const auto& o = sid.as_object();
      const auto& inner = o.contains("PREFIX") ? o.at("PREFIX") : o.at("ADJ");
      l.push_back(inner.at("sid_value").as_int64());
    }
  }
  return out;
}

// A dynamic and an explicit policy over the square come back calculated in one run.
TEST_F(SrPolicyE2e, DynamicAndExplicitPoliciesOverAnIsisSquare) {
  auto engine = start_engine(broker);
  auto stats = reader_from_now("PolicyRecalcStats");
  auto updates = reader_from_now("UpdatePolicy");

  for (const auto& r : square_routes()) ASSERT_TRUE(producer.send("AddRoute", r));
  CandidatePath dynamic;
  dynamic.valid_config = true;
  dynamic.path_preference = 100;
  dynamic.path_option = "dynamic";
  // Copies the dynamic path, then makes it explicit with one strict hop, index 1, at R3's end of
  // link l13.
  CandidatePath strict = dynamic;
  strict.path_option = "explicit";
  strict.explicit_path_indexes =
      std::vector<ExplicitPathIndex>{{1, std::string("strict"), std::string("10.13.0.3")}};
  ASSERT_TRUE(producer.send("AddPolicy", policy_message("dyn", dynamic)));
  ASSERT_TRUE(producer.send("AddPolicy", policy_message("exp", strict)));

  // Runs may start before every message is in; wait for one that calculated both. The strict hop
  // to R3 makes the explicit path R1 > R3 > R4: R3's prefix SID, then R4's.
  std::map<std::string, boost::json::object> latest;
  std::optional<boost::json::array> run;
  std::string seen;  // for the failure message
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Drains every pending update with short waits before looking at stats.
    while (auto u = updates->next(100ms)) {
      auto item = boost::json::parse(u->value).as_array();
      latest[std::string(item[0].as_string())] = item[2].as_object();
      seen += u->value + "\n";
    }
    if (auto r = stats->next(100ms)) {
      auto items = boost::json::parse(r->value).as_array();
      seen += r->value + "\n";
      // Keeps a stats record whose first element is 2, the run that covered both policies.
      if (items[0].as_int64() == 2) run = items;
    }
    // The size check makes sure both names exist before operator[] and at() are used on them.
    if (run && latest.size() == 2 && latest["dyn"].at("success").as_bool() &&
        latest["exp"].at("success").as_bool()) {
      break;
    }
  }
  ASSERT_TRUE(run) << seen << engine->stderr_text();
  EXPECT_EQ((*run)[1].as_int64(), 0);

  const auto& dyn = latest["dyn"];
  EXPECT_EQ(dyn.at("success"), true) << boost::json::serialize(dyn);
  // The dynamic path needs only R4's node label. The metric is 20 over two links of 10, and
  // R1-R2-R4 and R1-R3-R4 tie, hence two next hops at R1.
  EXPECT_EQ(labels(dyn.at("sid_lists")), (std::vector<std::vector<std::int64_t>>{{16004}}));
  EXPECT_EQ(dyn.at("aggregate_metric"), 20);
  EXPECT_EQ(dyn.at("route_key"), "[96][7][100][192.0.2.4]");
  EXPECT_EQ(dyn.at("topologies"), boost::json::parse(R"(["1"])"));
  const auto& chunks = dyn.at("path_chunks").as_array();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].at("headend_list"), boost::json::parse(R"(["0000.0000.0001.00"])"));
  EXPECT_EQ(chunks[0].at("metric"), 20);
  EXPECT_EQ(chunks[0].at("nexthops").at("0000.0000.0001.00").as_object().size(), 2u) << "both ways";

  const auto& exp = latest["exp"];
  EXPECT_EQ(exp.at("success"), true) << boost::json::serialize(exp);
  // The strict hop forces R3's label before R4's, and the metric is still 10 + 10.
  EXPECT_EQ(labels(exp.at("sid_lists")), (std::vector<std::vector<std::int64_t>>{{16003, 16004}}));
  EXPECT_EQ(exp.at("aggregate_metric"), 20);
  EXPECT_EQ(exp.at("route_key"), "[96][7][100][192.0.2.4]");
  EXPECT_EQ(exp.at("topologies"), boost::json::parse(R"(["1"])"));
  const auto& hops = exp.at("path_chunks").as_array().at(0).at("nexthops");
  // The explicit chunk leaves R1 only over l13 toward R3.
  EXPECT_EQ(hops.at("0000.0000.0001.00"), boost::json::parse(R"({"l13":"0000.0000.0003.00"})"));
  EXPECT_EQ(exp.at("candidate_paths").as_array().at(0).at("success"), true);
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
