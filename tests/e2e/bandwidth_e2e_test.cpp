/*
 * Runs the engine against a broker end to end: it feeds two IS-IS routers joined by one link in
 * each direction, adds two bandwidth-hungry policies that cannot both fit, and watches what the
 * engine publishes. Watch reads the policy-update and bandwidth topics and keeps the latest state
 * of each policy and of link l12. Each until() call waits for one expected state, so the checks
 * follow the order of the sends. The test covers preemption by hold priority and the giving back
 * of bandwidth as each policy is deleted.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <optional>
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

using BandwidthE2e = EngineFixture;

// R1 --l12--> R2 (and back over l21), IS-IS level 2, 100 free at every priority.
std::string sys(int n) { return "0000.0000.000" + std::to_string(n) + ".00"; }
// Router n's id 192.0.2.n maps to its system id and also serves as its /32 prefix and as a policy
// headend or endpoint.
std::string rid(int n) { return "192.0.2." + std::to_string(n); }

// Builds an add-route message in the form ["add",1,table,key,payload]; the payload must already be
// JSON text.
std::string route(const std::string& table, const std::string& key, const std::string& payload) {
  return R"(["add",1,")" + table + R"(",")" + key + R"(",)" + payload + "]";
}

// For n in {1,2}, the far end is m = 3 - n, so R1's link l12 points to R2 and R2's l21 points
// back. Each link offers 100 unreserved at all eight priorities, and each router has node SID n on
// its /32.
std::vector<std::string> two_routers() {
  std::vector<std::string> out;
  for (int n : {1, 2}) {
    int m = 3 - n;
    Node node;
    node.route_key = sys(n);
    node.protocol_id = 2;
    node.igp_router_id = sys(n);
    auto& attrs = node.bgp_ls_attributes.emplace();
    attrs.srgb_base = 16000;
    attrs.srgb_range = 8000;
    out.push_back(route("isis_l2_nodes", sys(n), json::to_json(node)));
    out.push_back(route("isis_rid_sysid_mappings", rid(n), "\"" + sys(n) + "\""));
    IgpLink l;
    l.route_key = "l" + std::to_string(n) + std::to_string(m);
    l.protocol_id = 2;
    l.igp_router_id = sys(n);
    l.remote_igp_router_id = sys(m);
    l.ipv4_interface_address = "10.12.0." + std::to_string(n);
    l.ipv4_neighbor_address = "10.12.0." + std::to_string(m);
    auto& a = l.bgp_ls_attributes.emplace();
    a.igp_metric = 10;
    a.te_default_metric = 10;
    a.unreserved_bandwidth = std::vector<i64>(8, 100);
    out.push_back(route("isis_links", sys(n), "[" + json::to_json(l) + "]"));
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

// One dynamic candidate path from R1 to R2; the priorities go on both the policy and the candidate
// path. The message is [null,null,null,name,policy].
std::string policy_message(const std::string& name, i32 setup, i32 hold, i64 bandwidth) {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_preference = 100;
  cp.path_option = "dynamic";
  cp.setup_priority = setup;
  cp.hold_priority = hold;
  cp.bandwidth = bandwidth;
  Policy p;
  p.valid_config = true;
  p.last_config_update_time = "2024-01-01 00:00:00.000";
  p.headend = rid(1);
  p.endpoint = rid(2);
  p.topology_id = 1;
  p.color = 100;
  p.srte_distinguisher = 7;
  p.install_protocol = "srte";
  p.setup_priority = setup;
  p.hold_priority = hold;
  p.candidate_paths = std::vector<CandidatePath>{cp};
  return R"([null,null,null,")" + name + R"(",)" + json::to_json(p) + "]";
}

// What the engine last published of the policies and of the link l12.
struct Published {
  std::map<std::string, bool> success;
  std::optional<boost::json::value> unreserved;
  std::optional<boost::json::value> provisioned;
  std::string seen;  // for failure messages
};

// Both consumers start from now, so only output caused by this test is seen.
class Watch {
 public:
  Watch(std::unique_ptr<TestConsumer> updates, std::unique_ptr<TestConsumer> bandwidth)
      : updates_(std::move(updates)), bandwidth_(std::move(bandwidth)) {}

  // Reads until the state matches or the time is up.
  bool until(const std::map<std::string, bool>& success, const std::string& unreserved,
             const std::string& provisioned) {
    auto want_unreserved = boost::json::parse(unreserved);
    auto want_provisioned = boost::json::parse(provisioned);
    // Each inner read waits 50 ms at most, so the outer loop rechecks the state several times a
    // second until the 20 s limit.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (auto u = updates_->next(50ms)) {
        auto item = boost::json::parse(u->value).as_array();
        // An update is [name, _, policy]; only its success flag is kept, and a later message for
        // the same name replaces the earlier one.
        last.success[std::string(item[0].as_string())] = item[2].at("success").as_bool();
        last.seen += u->value + "\n";
      }
      while (auto b = bandwidth_->next(50ms)) {
        auto item = boost::json::parse(b->value).as_array();
        // Keeps only R1's link messages (item[2] is the router's system id), and within them only
        // l12.
        if (item[2] != boost::json::value(sys(1))) continue;
        for (const auto& l : item[3].as_array()) {
          if (l.at("route_key") != "l12") continue;
          last.unreserved = l.at("bgp_ls_attributes").at("unreserved_bandwidth");
          // A link with no provisioned_policies is stored as JSON null, so it matches only an
          // expected null and never an empty object.
          last.provisioned = l.as_object().contains("provisioned_policies")
                                 ? l.at("provisioned_policies")
                                 : boost::json::value();
          last.seen += b->value + "\n";
        }
      }
      // Only the policies named by the caller are compared, so an empty map leaves just the two
      // link values to match.
      bool policies_match = true;
      for (const auto& [name, ok] : success) {
        auto it = last.success.find(name);
        policies_match = policies_match && it != last.success.end() && it->second == ok;
      }
      if (policies_match && last.unreserved == want_unreserved &&
          last.provisioned == want_provisioned) {
        return true;
      }
    }
    return false;
  }

  Published last;

 private:
  std::unique_ptr<TestConsumer> updates_;
  std::unique_ptr<TestConsumer> bandwidth_;
};

// B preempts A on the one link; once B is deleted, A gets the link, and once A is deleted the
// link is free again.
TEST_F(BandwidthE2e, AHigherHoldPriorityPreemptsAndTheLinkIsGivenBackOnDelete) {
  // A needs 60 with setup 3 and hold 7; B needs 60 with setup 4 and hold 2. The link has only 100,
  // so at most one of them fits.
  auto engine = start_engine(broker);
  Watch watch(reader_from_now("UpdatePolicy"), reader_from_now("UpdateBandwidth"));

  for (const auto& r : two_routers()) ASSERT_TRUE(producer.send("AddRoute", r));
  ASSERT_TRUE(producer.send("AddPolicy", policy_message("A", 3, 7, 60)));
  ASSERT_TRUE(producer.send("AddPolicy", policy_message("B", 4, 2, 60)));
  // B holds at priority 2, so slots 2 to 7 drop to 100 - 60 = 40 and A, whose hold is 7, loses the
  // link.
  EXPECT_TRUE(watch.until({{"A", false}, {"B", true}}, "[100,100,40,40,40,40,40,40]",
                          R"({"2":["B"],"7":[]})"))
      << watch.last.seen << engine->stderr_text();

  ASSERT_TRUE(producer.send("DelPolicy", R"([null,null,null,"B",null])"));
  // With B gone, A is placed at hold 7, so only the last slot shows 40.
  EXPECT_TRUE(
      watch.until({{"A", true}}, "[100,100,100,100,100,100,100,40]", R"({"2":[],"7":["A"]})"))
      << watch.last.seen << engine->stderr_text();

  // With the last policy gone the run calculates nothing, yet the link it gave back is published.
  ASSERT_TRUE(producer.send("DelPolicy", R"([null,null,null,"A",null])"));
  EXPECT_TRUE(watch.until({}, "[100,100,100,100,100,100,100,100]", R"({"2":[],"7":[]})"))
      << watch.last.seen << engine->stderr_text();
  EXPECT_TRUE(engine->running()) << engine->stderr_text();
}

}  // namespace
}  // namespace qv::e2e
