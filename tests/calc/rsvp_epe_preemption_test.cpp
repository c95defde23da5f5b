/*
 * Checks that RSVP-TE and EPE-only calculations preempt by priority. run() feeds calculate_policy
 * a queue and appends each kicked policy so it is calculated again, as a real run would.
 * expect_ledger then rebuilds every link's or peer's eight per-priority unreserved values from the
 * names in its provisioned_policies and compares them. One Fixture lives across both runs in a
 * test, so reservations left by the first run are still there for the second.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calc/calculate_policy.h"
#include "calc/rsvp_epe_fixture.h"

namespace qv::rsvp_test {
namespace {

// Each ledger slot starts here. The tests overwrite the 1000-per-slot default from link() with
// this value so that a 60 reservation leaves room for only one more.
constexpr i64 kCapacity = 100;

// Every value equals the capacity minus the bandwidth of each policy listed at a hold priority at
// or above that position; every listed name is a successful stored policy.
template <class Record>
void expect_ledger(const std::string& what, const std::optional<std::vector<i64>>& values,
                   const Record& record, const std::map<std::string, Policy>& policies) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(values);
  std::vector<i64> expected(values->size(), kCapacity);
  if (record.provisioned_policies) {
    for (const auto& [hold, names] : *record.provisioned_policies) {
      for (const std::string& n : names) {
        const Policy& p = policies.at(n);
        EXPECT_TRUE(p.success) << n;
        // A reservation at hold priority h lowers slots h through 7. HIGH with 60 at hold 0 gives
        // [40,40,40,40,40,40,40,40]. LOW with 60 at hold 7 lowers only slot 7, to 40.
        for (std::size_t i = static_cast<std::size_t>(hold); i < expected.size(); ++i) {
          // A policy with no bandwidth set takes nothing from the ledger.
          expected[i] -= p.bandwidth.value_or(0);
        }
      }
    }
  }
  EXPECT_EQ(*values, expected);
}

void expect_link_ledger(Fixture& f) {
  // Reverse-direction links are checked too. They must stay at full capacity because a policy
  // reserves only the links it crosses.
  for (const auto& [node, links] : f.topo().isis_links) {
    for (const IgpLink& l : links) {
      expect_ledger(l.route_key, l.bgp_ls_attributes->unreserved_bandwidth, l, f.policies);
    }
  }
}

void expect_peer_ledger(Fixture& f) {
  for (const auto& [router, peers] : f.epe.configured_egress_nodes) {
    for (const ConfiguredEgressPeer& p : peers) {
      expect_ledger(router + " " + p.remote_ip, p.unreserved_bandwidth, p, f.policies);
    }
  }
}

CandidatePath with_bandwidth(i64 bandwidth) {
  CandidatePath cp = dynamic_path(1);
  cp.bandwidth = bandwidth;
  return cp;
}

// Calculates like a run: the kicked policies are calculated again afterwards.
std::vector<std::string> run(Fixture& f, const std::vector<std::string>& order) {
  std::vector<std::string> queue = order;
  std::vector<std::string> kicked_all;
  // A hard cap of 20 calculations ends the test even if policies keep kicking each other.
  for (std::size_t i = 0; i < queue.size() && i < 20; ++i) {
    // The first call to ctx() builds the run caches, so every store must already be filled in.
    PolicyCalculation r = calculate_policy(queue[i], f.policies, f.ctx(), false);
    for (const std::string& k : r.kicked_policies) {
      kicked_all.push_back(k);
      queue.push_back(k);
    }
  }
  return kicked_all;
}

TEST(RsvpTePreemption, HigherPriorityTakesTheSharedLink) {
  Fixture f;
  for (const char* n : {"X", "Y", "Z"}) f.node(n);
  f.connect("X", "Y");
  f.connect("Y", "Z");
  for (auto& [node, links] : f.topo().isis_links) {
    for (IgpLink& l : links)
      l.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, kCapacity);
  }
  f.policies["LOW"] = rsvp_policy("X", "Z", {with_bandwidth(60)});
  Policy high = rsvp_policy("X", "Y", {with_bandwidth(60)});
  high.setup_priority = 0;
  high.hold_priority = 0;
  f.policies["HIGH"] = high;

  // With the links empty, LOW takes 60 at slot 7 on X>Y and Y>Z and kicks nothing.
  EXPECT_TRUE(run(f, {"LOW"}).empty());
  EXPECT_TRUE(f.policies["LOW"].success);
  expect_link_ledger(f);

  // HIGH needs 60 at setup priority 0 on X>Y. Slot 0 still has 100, but adding HIGH would push
  // slot 7 to 100-60-60=-20, so LOW is kicked and run again.
  EXPECT_EQ(run(f, {"HIGH"}), std::vector<std::string>{"LOW"});
  EXPECT_TRUE(f.policies["HIGH"].success);
  // X>Y no longer has 60 at priority 7; LOW has no other way.
  EXPECT_FALSE(f.policies["LOW"].success);
  expect_link_ledger(f);
  // X has a single link, so index 0 is X>Y.
  const IgpLink& xy = f.topo().isis_links["X"][0];
  EXPECT_EQ(xy.provisioned_policies,
            (std::map<i32, std::vector<std::string>>{{0, {"HIGH"}}, {7, {}}}));
  // Y's links are Y>X followed by Y>Z, so index 1 is Y>Z. It returns to full capacity once LOW is
  // gone.
  EXPECT_EQ(f.topo().isis_links["Y"][1].bgp_ls_attributes->unreserved_bandwidth,
            std::vector<i64>(8, kCapacity));
}

// Both peers of R are in bandwidth group 4, so a reservation on one peer also shows on its mate.
TEST(EpeOnlyPreemption, GroupedPeerIsTakenWithItsMate) {
  Fixture f;
  BgpLsLink a;
  a.ipv4_neighbor_address = "10.0.0.2";
  a.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::vector<PeerSid>{{"peer_node", {true}, 302}}};
  BgpLsLink b = a;
  b.ipv4_neighbor_address = "10.0.0.3";
  // The copy from a keeps the peer_node SID but gets its own address and SID value.
  b.bgp_ls_attributes->peer_sids->front().peer_sid = 303;
  f.epe.ls_links["R"] = {a, b};
  for (const char* remote : {"10.0.0.2", "10.0.0.3"}) {
    ConfiguredEgressPeer p;
    p.remote_ip = remote;
    p.node_ipv4_address = "192.0.2.1";
    p.unreserved_bandwidth = std::vector<i64>(8, kCapacity);
    p.bandwidth_group = 4;
    f.epe.configured_egress_nodes["R"].push_back(p);
  }
  auto epe_policy = [](const std::string& endpoint, i32 priority) {
    Policy p;
    p.valid_config = true;
    p.epe_only = true;
    p.endpoint = endpoint;
    p.setup_priority = priority;
    p.hold_priority = priority;
    p.candidate_paths = std::vector<CandidatePath>{with_bandwidth(60)};
    return p;
  };
  f.policies["LOW"] = epe_policy("10.0.0.2", 7);
  f.policies["HIGH"] = epe_policy("10.0.0.3", 0);

  EXPECT_TRUE(run(f, {"LOW"}).empty());
  EXPECT_TRUE(f.policies["LOW"].success);
  expect_peer_ledger(f);
  EXPECT_EQ(f.epe.configured_egress_nodes["R"][1].unreserved_bandwidth->back(), 40);

  const std::vector<std::string> kicked = run(f, {"HIGH"});
  ASSERT_FALSE(kicked.empty());
  // Only the first kick is pinned down. The check allows later entries as well.
  EXPECT_EQ(kicked.front(), "LOW");
  EXPECT_TRUE(f.policies["HIGH"].success);
  EXPECT_FALSE(f.policies["LOW"].success);
  EXPECT_EQ(f.policies["LOW"].candidate_paths->front().reason_failed,
            "Suitable EPE-only endpoint not found");
  expect_peer_ledger(f);
}

}  // namespace
}  // namespace qv::rsvp_test
