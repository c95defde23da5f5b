/*
 * Builds five IS-IS level-2 routers, where R1 reaches R5 over R2, R3 or R4, adds the eight
 * policies, and wraps the calculate operation to count kicked policies. Each run clears the result
 * lists and requests a full rapid recalculation. After every run the ledger check recomputes each
 * link's expected unreserved values from kFed and the bandwidth of every listed policy. The test
 * reruns until the set of (link, priority key) pairs stops changing, then requires one further run
 * to leave the links identical.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/engine_state.h"
#include "engine/fakes.h"
#include "engine/run.h"
#include "policy/policy.h"

namespace qv {
namespace {

// R1 reaches R5 over R2, R3 or R4 (IS-IS level 2, every link 100 free at every priority); eight
// SR-TE policies from R1 to R5 with mixed priorities and bandwidths outgrow the three paths, so
// their reservations preempt one another.
std::string sys(int n) { return "0000.0000.000" + std::to_string(n) + ".00"; }
std::string rid(int n) { return "192.0.2." + std::to_string(n); }

const std::vector<i64> kFed(8, 100);

void add_router(Topology& t, int n) {
  Node& node = t.isis_l2_nodes[sys(n)];
  node.route_key = sys(n);
  node.igp_router_id = sys(n);
  auto& attrs = node.bgp_ls_attributes.emplace();
  attrs.srgb_base = 16000;
  attrs.srgb_range = 8000;
  t.isis_rid_sysid_mappings[rid(n)] = sys(n);
  IgpPrefix prefix;
  prefix.route_key = rid(n);
  prefix.igp_router_id = sys(n);
  prefix.prefix = rid(n) + "/32";
  auto& sid = prefix.bgp_ls_attributes.emplace().prefix_sid.emplace();
  sid.prefix_sid = n;
  sid.prefix_flags.node = true;
  sid.prefix_flags.readvertisement = false;
  sid.prefix_flags.mapping_server = false;
  prefix.bgp_ls_attributes->prefix_attribute_flags.emplace().node = true;
  t.isis_prefixes[rid(n)] = {prefix};
}

void add_adjacency(Topology& t, int a, int b) {
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    IgpLink l;
    l.route_key = "l" + std::to_string(from) + std::to_string(to);
    l.igp_router_id = sys(from);
    l.remote_igp_router_id = sys(to);
    l.ipv4_interface_address = "10." + std::to_string(from) + std::to_string(to) + ".0.1";
    l.ipv4_neighbor_address = "10." + std::to_string(from) + std::to_string(to) + ".0.2";
    auto& attrs = l.bgp_ls_attributes.emplace();
    attrs.igp_metric = 10;
    attrs.te_default_metric = 10;
    attrs.unreserved_bandwidth = kFed;
    t.isis_links[sys(from)].push_back(l);
  }
}

Policy policy(i32 setup, i32 hold, i64 bandwidth) {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_preference = 100;
  cp.path_option = "dynamic";
  cp.setup_priority = setup;
  cp.hold_priority = hold;
  cp.bandwidth = bandwidth;
  Policy p;
  p.valid_config = true;
  p.headend = rid(1);
  p.endpoint = rid(5);
  p.topology_id = 1;
  p.color = 100;
  p.srte_distinguisher = 7;
  p.install_protocol = "srte";
  p.setup_priority = setup;
  p.hold_priority = hold;
  p.candidate_paths = std::vector<CandidatePath>{cp};
  return p;
}

class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    Topology& t = engine.state.topology_database[1];
    for (int n = 1; n <= 5; ++n) add_router(t, n);
    for (int mid : {2, 3, 4}) {
      add_adjacency(t, 1, mid);
      add_adjacency(t, mid, 5);
    }
    struct Spec {
      const char* name;
      i32 setup, hold;
      i64 bandwidth;
    };
    // The bandwidths add to 410, more than the 300 that R1's three outgoing links offer at any
    // priority, so not every policy fits and some must preempt others.
    for (const Spec& s : std::vector<Spec>{{"p1", 7, 7, 70},
                                           {"p2", 5, 5, 50},
                                           {"p3", 3, 3, 60},
                                           {"p4", 2, 2, 40},
                                           {"p5", 1, 1, 80},
                                           {"p6", 6, 0, 30},
                                           {"p7", 0, 7, 35},
                                           {"p8", 4, 1, 45}}) {
      engine.state.policies[s.name] = policy(s.setup, s.hold, s.bandwidth);
    }
    ops = default_run_operations();
    auto calculate = ops.calculate;
    // calculate is captured by value before ops.calculate is replaced, so the wrapper calls the
    // default operation rather than itself.
    ops.calculate = [this, calculate](const std::string& name,
                                      std::map<std::string, Policy>& policies, CalcContext& ctx,
                                      bool debug) {
      PolicyCalculation r = calculate(name, policies, ctx, debug);
      kicks += r.kicked_policies.size();
      return r;
    };
  }

  void run() {
    engine.state.successful_list.clear();
    engine.state.failed_list.clear();
    engine.state.scheduled = true;
    engine.state.full_recalculation = true;
    carry_out_run(engine, RunKind::kRapid, ops);
  }

  // The bandwidth a listed name holds: that of its successful candidate path.
  std::optional<i64> held_by(const std::string& name) {
    auto it = engine.state.policies.find(name);
    if (it == engine.state.policies.end() || !it->second.success) return std::nullopt;
    for (const auto& cp : *it->second.candidate_paths) {
      if (cp.success == true) return cp.bandwidth;
    }
    return std::nullopt;
  }

  void expect_ledger() {
    for (const auto& [node, links] : engine.state.topology_database[1].isis_links) {
      for (const auto& l : links) {
        SCOPED_TRACE(l.route_key);
        const auto& values = *l.bgp_ls_attributes->unreserved_bandwidth;
        std::vector<i64> expected = kFed;
        if (l.provisioned_policies) {
          for (const auto& [key, names] : *l.provisioned_policies) {
            for (const auto& name : names) {
              std::optional<i64> b = held_by(name);
              // The ASSERT stops only expect_ledger, not the test body that called it.
              ASSERT_TRUE(b) << name << " is listed but holds nothing";
              for (std::size_t p = 0; p < expected.size(); ++p) {
                // A name under key k lowers every priority from k upward: a policy holding 40
                // under key 2 leaves 100 at priorities 0 and 1 and 60 at priorities 2 to 7.
                if (key <= static_cast<i32>(p)) expected[p] -= *b;
              }
            }
          }
        }
        EXPECT_EQ(values, expected);
      }
    }
  }

  // A key counts even when its name list is empty.
  std::set<std::pair<std::string, i32>> keys() {
    std::set<std::pair<std::string, i32>> out;
    for (const auto& [node, links] : engine.state.topology_database[1].isis_links) {
      for (const auto& l : links) {
        if (!l.provisioned_policies) continue;
        for (const auto& [key, names] : *l.provisioned_policies) out.emplace(l.route_key, key);
      }
    }
    return out;
  }

  test::FakeBus bus;
  test::FakeClock clock;
  // bus and clock are declared before engine, so they are built before engine takes them.
  Engine engine{bus, clock, make_engine_state(clock)};
  RunOperations ops;
  std::size_t kicks = 0;
};

TEST_F(Ledger, EveryValueIsTheFedValueLessWhatTheListedPoliciesHoldAndRunsSettle) {
  run();
  EXPECT_GT(kicks, 0u) << "the policies should preempt one another";
  EXPECT_FALSE(engine.state.successful_list.empty());
  expect_ledger();

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto keys_before = keys();
    run();
    expect_ledger();
    // Keys left unchanged by one run count as settled; the extra run must then leave every link,
    // values and listings alike, unchanged. Eight rounds without that fail the test.
    if (keys() == keys_before) {
      LinkTable settled = engine.state.topology_database[1].isis_links;
      run();
      EXPECT_EQ(engine.state.topology_database[1].isis_links, settled);
      return;
    }
  }
  ADD_FAILURE() << "runs kept creating priority keys";
}

}  // namespace
}  // namespace qv
