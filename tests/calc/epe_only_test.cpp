/*
 * Checks the EPE-only endpoint lookup and the EPE-only policy calculation against hand-built
 * EpeTopology stores that hold BGP-LS links, BGP-LU routes and configured egress peers for each
 * router. The small builders at the top assemble these records. The table-driven cases each start
 * from a fresh copy of one store, apply one change and then call get_epe_only_endpoint_list_by_ip.
 * Other tests compare answers with and without a live TopologyIndexCache, on fixed and randomized
 * stores, and check that invalidate_egress lets newly added entries show. The calculation tests
 * run calculate_epe_only_policy through a Fixture and inspect the policy written back, its
 * candidate paths and the exact debug log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "calc/epe_only_endpoints.h"
#include "calc/epe_only_policy.h"
#include "calc/rsvp_epe_fixture.h"
#include "path/topology_index.h"

namespace qv::rsvp_test {
namespace {

// Builds one peer SID. Its type and its value flag together decide whether a lookup takes its
// label: peer_store's SIDs 300, 301 and 302 differ only in these two fields, and only 302 is
// expected.
PeerSid peer_sid(const std::string& type, bool value, i32 label) {
  PeerSid s;
  s.peer_type = type;
  s.peer_flags.value = value;
  s.peer_sid = label;
  return s;
}

BgpLsLink ls_link(const std::string& neighbor, std::optional<std::string> local,
                  std::vector<PeerSid> sids) {
  BgpLsLink l;
  if (neighbor.find(':') != std::string::npos) {
    l.ipv6_neighbor_address = neighbor;
    l.ipv6_interface_address = std::move(local);
  } else {
    l.ipv4_neighbor_address = neighbor;
    l.ipv4_interface_address = std::move(local);
  }
  l.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::move(sids)};
  return l;
}

// Stores the prefix text and label stack as given. The cases below expect a route to yield an
// endpoint only when its prefix equals the asked address exactly and its stack holds one label.
BgpLuLink lu_route(const std::string& prefix, std::vector<i32> labels) {
  BgpLuLink r;
  r.prefix = prefix;
  r.label_stack = std::move(labels);
  return r;
}

// Every peer built here carries the affinity "gold" and eight bandwidth entries of 1000. So
// constraints() accepts it, while a candidate path excluding "gold" rejects it. The IPv6 node
// address is empty unless given.
ConfiguredEgressPeer peer(const std::string& remote, std::optional<std::string> node_v4,
                          std::optional<std::string> node_v6 = {}) {
  ConfiguredEgressPeer p;
  p.remote_ip = remote;
  p.node_ipv4_address = std::move(node_v4);
  p.node_ipv6_address = std::move(node_v6);
  p.affinity_names = std::vector<std::string>{"gold"};
  p.unreserved_bandwidth = std::vector<i64>(8, 1000);
  return p;
}

// Setup and hold priority 7 with no affinity lists: the baseline constraints that the default
// peers satisfy.
CandidatePath constraints() {
  CandidatePath cp;
  cp.setup_priority = 7;
  cp.hold_priority = 7;
  return cp;
}

// The endpoint field is the egress router's node address of the asked family, not the peer's
// address. link_type and protocol are the same in every expected record.
EndpointDict expected(const std::string& node, const std::string& af, const std::string& router,
                      std::optional<std::string> local, const std::string& peer_address,
                      i32 label) {
  EndpointDict e;
  e.endpoint = node;
  e.af = af;
  e.link_type = "egress_peer";
  e.protocol = "epe_only";
  e.egress_node = router;
  e.egress_local_ip = std::move(local);
  e.egress_peer = peer_address;
  e.epe_label = label;
  return e;
}

// Router R learns 10.0.0.2 by BGP-LS (peer SIDs 300, 301, 302) and by BGP-LU (label 400).
EpeTopology peer_store() {
  EpeTopology epe;
  epe.ls_links["R"] = {ls_link("10.0.0.2", "10.0.0.1",
                               {peer_sid("peer_adj", true, 300), peer_sid("peer_node", false, 301),
                                peer_sid("peer_node", true, 302)})};
  epe.lu_links["R"] = {lu_route("10.0.0.2", {400}), lu_route("10.0.0.2", {401, 402}),
                       lu_route("10.0.0.2/32", {403})};
  epe.configured_egress_nodes["R"] = {peer("10.0.0.2", "192.0.2.1")};
  return epe;
}

TEST(EpeOnlyEndpoints, ConcreteAddressTable) {
  // The LS record carries the link's local address and label 302. The LU record has no local
  // address and takes the single label 400.
  const EndpointDict ls = expected("192.0.2.1", "ipv4", "R", "10.0.0.1", "10.0.0.2", 302);
  const EndpointDict lu = expected("192.0.2.1", "ipv4", "R", std::nullopt, "10.0.0.2", 400);
  CandidatePath excluding = constraints();
  // All default peers carry "gold", so excluding it must empty the answer although the links still
  // exist.
  excluding.exclude_affinity_list = std::vector<std::string>{"gold"};

  struct Case {
    std::string name;
    std::function<void(EpeTopology&)> change;
    std::optional<std::string> endpoint;
    CandidatePath cp;
    std::vector<EndpointDict> want;
  };
  const std::vector<Case> cases = {
      {"label rule, LS before LU", [](EpeTopology&) {}, "10.0.0.2", constraints(), {ls, lu}},
      {"absent endpoint", [](EpeTopology&) {}, std::nullopt, constraints(), {}},
      {"failing constraints", [](EpeTopology&) {}, "10.0.0.2", excluding, {}},
      {"no node address of the family",
       [](EpeTopology& e) { e.configured_egress_nodes["R"][0].node_ipv4_address.reset(); },
       "10.0.0.2",
       constraints(),
       {}},
      {"peer configured on another router",
       [](EpeTopology& e) {
         // Moving the peer to R2 leaves R's links with no configured peer and R2 with no links, so
         // nothing is found.
         e.configured_egress_nodes["R2"] = e.configured_egress_nodes["R"];
         e.configured_egress_nodes.erase("R");
       },
       "10.0.0.2",
       constraints(),
       {}},
      {"first matching peer decides",
       [](EpeTopology& e) {
         auto& peers = e.configured_egress_nodes["R"];
         // A peer for the same remote but with no IPv4 node address is put ahead of the good one.
         // The empty answer shows that the first matching peer decides and the later one is not
         // tried.
         peers.insert(peers.begin(), peer("10.0.0.2", std::nullopt));
       },
       "10.0.0.2",
       constraints(),
       {}},
      {"IPv6 address uses the IPv6 fields",
       [](EpeTopology& e) {
         e.ls_links["R"].push_back(
             ls_link("2001:db8::2", "2001:db8::1", {peer_sid("peer_node", true, 600)}));
         e.configured_egress_nodes["R"].push_back(
             peer("2001:db8::2", "192.0.2.1", "2001:db8:ff::1"));
       },
       "2001:db8::2",
       constraints(),
       {expected("2001:db8:ff::1", "ipv6", "R", "2001:db8::1", "2001:db8::2", 600)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh store, so one case's change cannot leak into the next.
    EpeTopology epe = peer_store();
    c.change(epe);
    EXPECT_EQ(get_epe_only_endpoint_list_by_ip(c.endpoint, epe, c.cp), c.want);
  }
}

TEST(EpeOnlyEndpoints, NullEndpointsByRouterThenPeer) {
  EpeTopology epe;
  epe.configured_egress_nodes["A"] = {peer("10.1.0.2", "192.0.2.10", "2001:db8:a::1"),
                                      peer("2001:db8:1::2", "192.0.2.10", "2001:db8:a::1"),
                                      peer("10.1.0.3", std::nullopt)};
  epe.configured_egress_nodes["B"] = {peer("10.2.0.2", "192.0.2.20")};
  epe.configured_egress_nodes["C"] = {peer("10.3.0.2", "192.0.2.30")};  // no links: skipped
  epe.ls_links["A"] = {ls_link("10.1.0.2", "10.1.0.1", {peer_sid("peer_node", true, 1)}),
                       ls_link("10.1.0.2", std::nullopt, {peer_sid("peer_node", true, 2)}),
                       ls_link("2001:db8:1::2", "2001:db8:1::1", {peer_sid("peer_node", true, 3)}),
                       ls_link("10.1.0.3", "10.1.0.1", {peer_sid("peer_node", true, 4)})};
  epe.lu_links["A"] = {lu_route("10.1.0.2", {5})};
  epe.lu_links["B"] = {lu_route("10.2.0.2", {6})};

  // Expected order: router A before B, and within a router its LS links before its LU routes. C
  // has a peer but no links and contributes nothing.
  const std::vector<EndpointDict> v4 = {
      expected("192.0.2.10", "ipv4", "A", "10.1.0.1", "10.1.0.2", 1),
      expected("192.0.2.10", "ipv4", "A", std::nullopt, "10.1.0.2", 2),
      expected("192.0.2.10", "ipv4", "A", std::nullopt, "10.1.0.2", 5),
      expected("192.0.2.20", "ipv4", "B", std::nullopt, "10.2.0.2", 6),
  };
  const std::vector<EndpointDict> v6 = {
      expected("2001:db8:a::1", "ipv6", "A", "2001:db8:1::1", "2001:db8:1::2", 3),
  };
  // The same answers are expected whether or not a TopologyIndexCache object exists during the
  // calls. The cache is never passed in; it is only constructed in this scope.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "scanned");
    std::optional<TopologyIndexCache> cache;
    if (indexed) cache.emplace();
    EXPECT_EQ(get_epe_only_endpoint_list_by_ip("0.0.0.0", epe, constraints()), v4);
    EXPECT_EQ(get_epe_only_endpoint_list_by_ip("::", epe, constraints()), v6);
  }
}

// Random stores where addresses repeat across routers and families: the index answers exactly as
// the scan does, concrete and null addresses alike.
TEST(EpeOnlyEndpoints, IndexAnswersAsTheScan) {
  // A fixed seed makes every run build the same 40 stores.
  std::mt19937 rng(16);
  // Returns a value in [0, n) by taking the generator's output modulo n.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::1",
                                              "2001:db8::2"};
  for (int round = 0; round < 40; ++round) {
    EpeTopology epe;
    for (int r = 0; r < 6; ++r) {
      // Six picks among eight names can repeat, so one router may collect entries from several
      // iterations, and the same address may appear on several routers.
      const std::string router = "r" + std::to_string(pick(8));
      for (int i = pick(4); i > 0; --i) {
        const std::string& a = addresses[static_cast<std::size_t>(pick(5))];
        epe.ls_links[router].push_back(
            ls_link(a, pick(2) ? std::optional<std::string>("l" + a) : std::nullopt,
                    {peer_sid(pick(4) ? "peer_node" : "peer_set", pick(4) != 0, pick(100))}));
        epe.lu_links[router].push_back(
            lu_route(addresses[static_cast<std::size_t>(pick(5))],
                     std::vector<i32>(static_cast<std::size_t>(1 + pick(2)), 7)));
        ConfiguredEgressPeer p =
            peer(addresses[static_cast<std::size_t>(pick(5))], "192.0.2." + std::to_string(pick(9)),
                 pick(2) ? std::optional<std::string>("2001:db8:f::" + std::to_string(pick(9)))
                         : std::nullopt);
        // About one peer in five becomes "red", which the candidate path built below excludes.
        if (pick(5) == 0) p.affinity_names = std::vector<std::string>{"red"};
        epe.configured_egress_nodes[router].push_back(p);
      }
    }
    CandidatePath cp = constraints();
    cp.exclude_affinity_list = std::vector<std::string>{"red"};
    std::vector<std::string> asks = addresses;
    asks.push_back("0.0.0.0");
    asks.push_back("::");
    for (const std::string& ask : asks) {
      SCOPED_TRACE(ask + " round " + std::to_string(round));
      // The scanned answer is taken before the cache exists. The second call runs with a
      // TopologyIndexCache alive and must return the same list, in the same order.
      const auto scanned = get_epe_only_endpoint_list_by_ip(ask, epe, cp);
      TopologyIndexCache cache;
      EXPECT_EQ(get_epe_only_endpoint_list_by_ip(ask, epe, cp), scanned);
    }
  }
}

// The cache's index follows the store only when told of a change.
TEST(EpeOnlyEndpoints, IndexIsDroppedOnChange) {
  EpeTopology epe = peer_store();
  TopologyIndexCache cache;
  EXPECT_EQ(get_epe_only_endpoint_list_by_ip("10.0.0.9", epe, constraints()).size(), 0u);
  epe.lu_links["R"].push_back(lu_route("10.0.0.9", {900}));
  epe.configured_egress_nodes["R"].push_back(peer("10.0.0.9", "192.0.2.1"));
  cache.invalidate_egress();
  EXPECT_EQ(get_epe_only_endpoint_list_by_ip("10.0.0.9", epe, constraints()).size(), 1u);
}

// ---- the calculation ----

Policy epe_policy(const std::string& endpoint, std::vector<CandidatePath> cps) {
  // A valid EPE-only policy with priorities 7 and an elapsed time of "0", so a changed
  // calculation_time_ms shows that the calculation wrote it.
  Policy p;
  p.valid_config = true;
  p.epe_only = true;
  p.endpoint = endpoint;
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.calculation_time_ms = "0";
  p.candidate_paths = std::move(cps);
  return p;
}

PolicyCalculation calculate(Fixture& f, const std::string& name = "E", bool debug = false) {
  // Runs the calculation for one named policy in the fixture's policy map, which it updates in
  // place. debug controls whether the fixture's log gets lines.
  return calculate_epe_only_policy(name, f.policies, f.ctx(), debug);
}

TEST(EpeOnlyPolicy, SuccessWritesSidNextHopAndKey) {
  Fixture f;
  f.epe = peer_store();
  // Candidate paths in order: 1 has invalid config, 2 is explicit, 3 and 4 are dynamic. Only path
  // 3 is expected to be calculated.
  CandidatePath invalid = dynamic_path(1);
  invalid.valid_config = false;
  CandidatePath explicit_cp = dynamic_path(2);
  explicit_cp.path_option = "explicit";
  CandidatePath fourth = dynamic_path(4);
  Policy p = epe_policy("10.0.0.2", {invalid, explicit_cp, dynamic_path(3), fourth});
  p.srte_distinguisher = 7;
  p.service_loopback = "10.0.0.1";
  p.aggregate_metric = 5;
  // These fields are set beforehand to show what success clears (aggregate_metric, path_chunks)
  // and what it keeps (rsvp_ero).
  p.rsvp_ero = std::vector<std::string>{"kept"};
  f.policies["E"] = p;

  EXPECT_EQ(calculate(f, "E", true), (PolicyCalculation{true, {}}));
  const Policy& got = f.policies["E"];
  EXPECT_TRUE(got.success);
  EXPECT_FALSE(got.reason_failed);
  EXPECT_FALSE(got.aggregate_metric);
  EXPECT_FALSE(got.path_chunks);
  EXPECT_EQ(got.rsvp_ero, std::vector<std::string>{"kept"});
  const SidList list = {SidSubObject{AdjSidSubObject{"ipv4", 302, "10.0.0.1", "10.0.0.2"}}};
  EXPECT_EQ(got.sid_lists, std::vector<SidList>{list});
  EXPECT_EQ(got.lu_next_hop, "192.0.2.1");
  // The route key joins srte_distinguisher 7 with the service loopback written as a /32 prefix.
  EXPECT_EQ(got.route_key, "[7][10.0.0.1/32]");
  EXPECT_EQ(got.calculation_time_ms, "3");
  const auto& cps = *got.candidate_paths;
  // The invalid path is skipped without a reason, while the explicit one fails with one.
  EXPECT_FALSE(cps[0].success);
  EXPECT_FALSE(cps[0].reason_failed);
  EXPECT_EQ(cps[1].success, false);
  EXPECT_EQ(cps[1].reason_failed, "Explicit path not supported for EPE-only policies");
  EXPECT_EQ(cps[2].success, true);
  EXPECT_EQ(cps[2].setup_priority, 7);
  // Path 4 stays equal to its input, so the calculation stops at the first candidate path that
  // succeeds.
  EXPECT_EQ(cps[3], fourth);
  // The texts must match exactly, including the trailing space after "path 3".
  const std::vector<std::string> lines = {
      "Starting calculating EPE-only policy E",
      "Policy E: checking candidate paths",
      "Policy E: skipping candidate path 1 due to invalid config",
      "Policy E: candidate path 2 failed - explicit path not supported for EPE-only policies",
      "Policy E: calculating dynamic candidate path 3 ",
      "Policy E: dynamic candidate path 3 - picking suitable endpoint with lowest IP",
      "Policy E: dynamic candidate path 3 - found EPE label 302, local_ip 10.0.0.1, remote_ip "
      "10.0.0.2",
      "Policy E: successfully calculated candidate path 3",
      "Policy E: generating route_key",
      "Policy E: generated route_key [7][10.0.0.1/32]",
  };
  EXPECT_EQ(f.log.lines, lines);
}

TEST(EpeOnlyPolicy, LowestAddressTable) {
  struct Case {
    std::string name;
    std::vector<std::string> nodes;  // one router per node address, in router order
    std::optional<std::string> chosen_router;
  };
  const std::vector<Case> cases = {
      {"numeric, not text order", {"192.0.2.10", "2001:db8::1", "192.0.2.9"}, "r2"},
      {"IPv4 before IPv6", {"2001:db8::1", "192.0.2.200"}, "r1"},
      {"first on a tie", {"192.0.2.5", "192.0.2.5"}, "r0"},
      {"unparsable skipped", {"router-a", "192.0.2.7"}, "r1"},
      {"none parses", {"router-a"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      const std::string r = "r" + std::to_string(i);
      const bool v6 = c.nodes[i].find(':') != std::string::npos;
      f.epe.lu_links[r] = {lu_route("10.9.9.9", {static_cast<i32>(100 + i)})};
      // An IPv4 endpoint reads only node_ipv4_address. So for IPv6 texts the peer is built with
      // another value and its IPv4 node field is then overwritten with the IPv6 text, letting IPv4
      // and IPv6 addresses compete in one lookup.
      f.epe.configured_egress_nodes[r] = {v6 ? peer("10.9.9.9", "placeholder", std::nullopt)
                                             : peer("10.9.9.9", c.nodes[i])};
      if (v6) f.epe.configured_egress_nodes[r][0].node_ipv4_address = c.nodes[i];
    }
    f.policies["E"] = epe_policy("10.9.9.9", {dynamic_path(1)});
    const bool ok = calculate(f, "E", true).success;
    const Policy& got = f.policies["E"];
    // When no node address parses, the candidate path fails with its own reason and logs a
    // matching line.
    if (!c.chosen_router) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(got.candidate_paths->front().reason_failed, "Suitable EPE-only endpoint not found");
      EXPECT_NE(std::find(f.log.lines.begin(), f.log.lines.end(),
                          "Policy E: dynamic candidate path 1 failed - Unable to find suitable EPE "
                          "endpoint"),
                f.log.lines.end());
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(got.endpoint_dict->egress_node, c.chosen_router);
  }
}

TEST(EpeOnlyPolicy, LocalAddressDefaultsAndRouteKeyTable) {
  struct Case {
    std::string name;
    std::string endpoint;
    std::optional<std::string> loopback;
    AdjSidSubObject sid;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"IPv4 without local address",
       "10.5.0.2",
       "2001:db8::1",
       {"ipv4", 500, "0.0.0.0", "10.5.0.2"},
       "[7][2001:db8::1/128]"},
      {"IPv6 without local address",
       "2001:db8:5::2",
       "10.0.0.1",
       {"ipv6", 600, "::", "2001:db8:5::2"},
       "[7][10.0.0.1/32]"},
      {"no loopback clears the old key",
       "10.5.0.2",
       std::nullopt,
       {"ipv4", 500, "0.0.0.0", "10.5.0.2"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.epe.ls_links["R"] = {
        ls_link("10.5.0.2", std::nullopt, {peer_sid("peer_node", true, 500)}),
        ls_link("2001:db8:5::2", std::nullopt, {peer_sid("peer_node", true, 600)})};
    // Both peers sit on R. The IPv6 one has only an IPv6 node address, which is enough for the
    // IPv6 endpoint.
    f.epe.configured_egress_nodes["R"] = {peer("10.5.0.2", "192.0.2.1"),
                                          peer("2001:db8:5::2", std::nullopt, "2001:db8:ff::1")};
    Policy p = epe_policy(c.endpoint, {dynamic_path(1)});
    p.srte_distinguisher = 7;
    p.service_loopback = c.loopback;
    // A stale key is written first. A success with a loopback replaces it, and a success without
    // one clears it.
    p.route_key = "[old]";
    f.policies["E"] = p;
    EXPECT_TRUE(calculate(f).success);
    EXPECT_EQ(f.policies["E"].sid_lists, std::vector<SidList>{SidList{SidSubObject{c.sid}}});
    EXPECT_EQ(f.policies["E"].route_key, c.key);
  }
}

TEST(EpeOnlyPolicy, FailureKeepsOldKeyAndNextHop) {
  Fixture f;
  f.epe = peer_store();
  CandidatePath override_cp = dynamic_path(1);
  override_cp.endpoint_override = "10.0.0.77";
  Policy p = epe_policy("10.0.0.2", {override_cp});
  p.route_key = "[old]";
  p.lu_next_hop = "192.0.2.99";
  f.policies["E"] = p;
  // A default-constructed PolicyCalculation is the expected failure result.
  EXPECT_EQ(calculate(f, "E", true), PolicyCalculation{});
  const Policy& got = f.policies["E"];
  EXPECT_EQ(got.reason_failed, "All candidate paths failed");
  EXPECT_EQ(got.candidate_paths->front().reason_failed, "Suitable EPE-only endpoint not found");
  // A failure leaves the previous route_key and lu_next_hop in place and leaves
  // active_endpoint_override unset.
  EXPECT_EQ(got.route_key, "[old]");
  EXPECT_EQ(got.lu_next_hop, "192.0.2.99");
  EXPECT_FALSE(got.active_endpoint_override);
  const std::vector<std::string> lines = {
      "Starting calculating EPE-only policy E",
      "Policy E: checking candidate paths",
      "Policy E: calculating dynamic candidate path 1 ",
      "Policy E: candidate path 1, endpoint override to 10.0.0.77",
      "Policy E: dynamic candidate path 1 failed - no EPE endpoints found",
      "Policy E: all candidate path failed",
  };
  EXPECT_EQ(f.log.lines, lines);
}

TEST(EpeOnlyPolicy, NullEndpointPicksLowestEgressRouter) {
  Fixture f;
  f.epe.ls_links["A"] = {ls_link("10.1.0.2", "10.1.0.1", {peer_sid("peer_node", true, 11)})};
  f.epe.ls_links["B"] = {ls_link("10.2.0.2", "10.2.0.1", {peer_sid("peer_node", true, 22)})};
  f.epe.configured_egress_nodes["A"] = {peer("10.1.0.2", "192.0.2.20")};
  f.epe.configured_egress_nodes["B"] = {peer("10.2.0.2", "192.0.2.3")};
  CandidatePath cp = dynamic_path(1);
  // Without a path_preference, the log names the candidate path "none".
  cp.path_preference.reset();
  f.policies["E"] = epe_policy("0.0.0.0", {cp});
  EXPECT_TRUE(calculate(f, "E", true).success);
  EXPECT_EQ(f.policies["E"].endpoint_dict->egress_node, "B");
  EXPECT_EQ(f.policies["E"].lu_next_hop, "192.0.2.3");
  EXPECT_EQ(f.log.lines[2], "Policy E: calculating dynamic candidate path none ");
}

}  // namespace
}  // namespace qv::rsvp_test
