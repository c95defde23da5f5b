/*
 * Tests resolve_rsvp_ero and get_rsvp_ero_dict straight against the fixture's topology database,
 * without a calculation context. A resolved path gives an ERO of link neighbour addresses in
 * headend-to-endpoint order, per-node nexthops keyed by link route key, and a metric. Each failure
 * mode yields a specific error text and still reports a metric. Other tests cover how
 * get_rsvp_ero_dict chooses among several endpoints, the exact debug lines it logs, and that it
 * leaves the disjoint-group tables alone.
 */
#include "calc/rsvp_ero.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calc/rsvp_epe_fixture.h"

namespace qv::rsvp_test {
namespace {

// Every resolution in this file starts from node X as a level-2 IS-IS headend.
const HeadendStruct kHeadX{"X", "isis", "l2"};

EndpointDict node_endpoint(const std::string& node) {
  EndpointDict e;
  e.endpoint = node;
  e.af = "ipv4";
  e.link_type = "node";
  e.protocol = "isis";
  e.level = "l2";
  e.topology_id = kTopo;
  return e;
}

// A std::nullopt option produces the bare "SPF failed" error shown in the route table.
CandidatePath rsvp_path(std::optional<std::string> option = "dynamic") {
  CandidatePath cp;
  cp.path_option = std::move(option);
  cp.setup_priority = 7;
  cp.hold_priority = 7;
  cp.rsvp_te = true;
  return cp;
}

// Both hops built by this helper carry index 1.
ExplicitPathIndex loose(const std::string& address) { return {1, "loose", address}; }

// X-Y-Z, metric 1 each way.
void chain(Fixture& f) {
  for (const char* n : {"X", "Y", "Z"}) f.node(n);
  f.connect("X", "Y");
  f.connect("Y", "Z");
}

// X-N1-N2-...-N<count>: `count` links out of X.
void long_chain(Fixture& f, int count) {
  f.node("X");
  std::string prev = "X";
  for (int i = 1; i <= count; ++i) {
    std::string n = "N" + std::to_string(i);
    f.node(n);
    f.topo().isis_links[prev].push_back(link(prev, n));
    prev = n;
  }
}

struct RouteCase {
  std::string name;
  std::function<void(Fixture&)> draw;
  std::string endpoint;
  CandidatePath cp;
  RsvpEroDict expected;
};

// Failures still carry a metric: the distance reached when one exists, or kUnreachable when the
// endpoint has none.
RsvpEroDict failed(const std::string& endpoint, const std::string& error, i32 metric) {
  RsvpEroDict d;
  d.endpoint = endpoint;
  d.error = error;
  d.metric = metric;
  return d;
}

TEST(ResolveRsvpEro, RouteTable) {
  RsvpEroDict xyz;
  // Each ERO entry is the IPv4 neighbour address of a traversed link, "10.<tag>.<from>.<to>",
  // listed from the headend onwards.
  xyz.rsvp_ero = {"10.0.X.Y", "10.0.Y.Z"};
  xyz.endpoint = "Z";
  // Each node on the path maps the route key of its outgoing link to the next node.
  xyz.nexthops = NexthopMap{{"X", {{"X>Y/0", "Y"}}}, {"Y", {{"Y>Z/0", "Z"}}}};
  xyz.metric = 2;
  xyz.success = true;

  RsvpEroDict self;
  self.endpoint = "X";
  // When the headend is the endpoint, the result succeeds with an empty ERO, empty nexthops and
  // metric 0.
  self.nexthops = NexthopMap{};
  self.metric = 0;
  self.success = true;

  CandidatePath through_y_twice = rsvp_path("explicit");
  // The path X→Y→X→Y→Z costs 4 and visits Y twice. That is reported as an ECMP failure, with the
  // metric still 4.
  through_y_twice.explicit_path_indexes = {loose("lo-Y"), loose("lo-X")};

  CandidatePath ecmp = rsvp_path();
  // The square has two cost-2 ways to Z, through A and through B, so the walk back from Z meets
  // two predecessors.
  ecmp.rsvp_te.reset();  // keeps equal-cost predecessors
  // RSVP-TE runs avoid links without an IPv4 neighbour; a single-path run does not.
  CandidatePath any_link = ecmp;
  any_link.multipath_limit = 1;

  auto square = [](Fixture& f) {
    for (const char* n : {"X", "A", "B", "Z"}) f.node(n);
    f.connect("X", "A");
    f.connect("X", "B");
    f.connect("A", "Z");
    f.connect("B", "Z");
  };
  auto ipv6_only = [](Fixture& f) {
    chain(f);
    for (IgpLink& l : f.topo().isis_links["Y"]) {
      if (l.remote_igp_router_id == "Z") {
        l.ipv4_neighbor_address.reset();
        l.ipv6_neighbor_address = "2001:db8::z";
      }
    }
  };

  // With 254 links the path succeeds. The "255 links" case shows that one more link fails with a
  // TTL error.
  RsvpEroDict hops254;
  {
    Fixture f;
    long_chain(f, 254);
    // The two null pointers stand for the disjoint-group tables, and false turns debug logging
    // off.
    RsvpEroDict got = resolve_rsvp_ero(kHeadX, kTopo, node_endpoint("N254"), f.db, rsvp_path(),
                                       nullptr, nullptr, f.log, false)
                          .dict;
    EXPECT_TRUE(got.success) << got.error.value_or("");
    EXPECT_EQ(got.rsvp_ero.size(), 254u);
    EXPECT_EQ(got.rsvp_ero.front(), "10.0.X.N1");
    EXPECT_EQ(got.rsvp_ero.back(), "10.0.N253.N254");
    EXPECT_EQ(got.metric, 254);
  }

  const std::vector<RouteCase> cases = {
      {"chain", chain, "Z", rsvp_path(), xyz},
      {"headend is endpoint", chain, "X", rsvp_path(), self},
      {"explicit path through Y twice", chain, "Z", through_y_twice,
       failed("Z", "SPF failed - no elements or unexpected ECMP in prev", 4)},
      {"equal-cost predecessors", square, "Z", ecmp,
       failed("Z", "SPF failed - no elements or unexpected ECMP in prev", 2)},
      {"IPv6-only link", ipv6_only, "Z", any_link,
       failed("Z", "SPF failed - no ipv4 address found", 2)},
      {"255 links", [](Fixture& f) { long_chain(f, 255); }, "N255", rsvp_path(),
       failed("N255", "SPF failed - TTL exceeded", 255)},
      {"no path option", chain, "Z", rsvp_path(std::nullopt),
       failed("Z", "SPF failed", kUnreachable)},
      {"endpoint outside the domain", chain, "Q", rsvp_path(),
       failed("Q", "SPF failed - endpoint not found in distances", kUnreachable)},
      {"unreachable endpoint",
       [](Fixture& f) {
         chain(f);
         f.node("U");
       },
       "U", rsvp_path(), failed("U", "SPF failed - distance is i32::MAX", kUnreachable)},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case builds a fresh fixture, so no case sees links drawn by another.
    Fixture f;
    c.draw(f);
    ResolvedEro got = resolve_rsvp_ero(kHeadX, kTopo, node_endpoint(c.endpoint), f.db, c.cp,
                                       nullptr, nullptr, f.log, false);
    EXPECT_EQ(got.dict, c.expected) << got.dict.error.value_or("success");
  }
}

// Without a headend, the result carries only the bare failure and an unreachable metric.
TEST(ResolveRsvpEro, NoHeadendComputesNothing) {
  Fixture f;
  chain(f);
  EXPECT_EQ(resolve_rsvp_ero(std::nullopt, kTopo, node_endpoint("Z"), f.db, rsvp_path(), nullptr,
                             nullptr, f.log, false)
                .dict,
            failed("Z", "SPF failed", kUnreachable));
}

// X reaches B1 and B2 at 20 each, C at 10; Q is not in the domain.
struct ChoiceCase {
  std::string name;
  std::vector<std::string> endpoints;
  std::optional<std::string> chosen;
  bool success;
};

// The first successful endpoint is kept unless a later one has a strictly lower metric. A tie
// keeps the earlier endpoint (B1 over B2). When all endpoints fail, the first one is returned. An
// empty list returns neither a dict nor an endpoint.
TEST(GetRsvpEroDict, ChoosesFirstSuccessUnlessStrictlyLower) {
  Fixture f;
  for (const char* n : {"X", "B1", "B2", "C"}) f.node(n);
  f.connect("X", "B1", 20);
  f.connect("X", "B2", 20);
  f.connect("X", "C", 10);
  const std::vector<ChoiceCase> cases = {
      {"fail, 20, 20", {"Q", "B1", "B2"}, "B1", true},
      {"fail, fail", {"Q", "R"}, "Q", false},
      {"20 then 10", {"B1", "C"}, "C", true},
      {"empty", {}, std::nullopt, false},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EndpointDict> list;
    for (const auto& e : c.endpoints) list.push_back(node_endpoint(e));
    RsvpEroChoice got =
        get_rsvp_ero_dict(kHeadX, kTopo, list, f.db, rsvp_path(), nullptr, nullptr, f.log, false);
    if (!c.chosen) {
      EXPECT_FALSE(got.dict);
      EXPECT_FALSE(got.endpoint);
      continue;
    }
    ASSERT_TRUE(got.dict && got.endpoint);
    EXPECT_EQ(got.dict->endpoint, *c.chosen);
    EXPECT_EQ(got.endpoint->endpoint, *c.chosen);
    EXPECT_EQ(got.dict->success, c.success);
    if (!c.success) {
      EXPECT_EQ(got.dict->error, "SPF failed - endpoint not found in distances");
    }
  }
}

TEST(GetRsvpEroDict, DebugTrail) {
  Fixture f;
  chain(f);
  f.node("C");
  // Tag "1" gives the X–C links the route keys X>C/1 and C>X/1.
  f.connect("X", "C", 1, "1");
  for (IgpLink& l : f.topo().isis_links["X"]) {
    // Only X>C loses its IPv4 address; C>X keeps its own.
    if (l.remote_igp_router_id == "C") l.ipv4_neighbor_address.reset();
  }
  CandidatePath cp = rsvp_path();
  // Dropping rsvp_te and limiting to one path lets SPF use the address-less X>C, so C's walk back
  // fails on the ERO rather than in SPF.
  cp.rsvp_te.reset();
  cp.multipath_limit = 1;
  get_rsvp_ero_dict(kHeadX, kTopo, {node_endpoint("C"), node_endpoint("Z")}, f.db, cp, nullptr,
                    nullptr, f.log, true);
  // C fails at its first step back. Z walks back from Z to X, adding an address at each step. The
  // expected trail ends with the "now best" line twice.
  const std::vector<std::string> expected = {
      "Resolving RSVP ERO with endpoint C",
      "Resolving CSPF and nexthops for endpoint C",
      "Calculating dynamic path for endpoint C",
      "Endpoint C - resolving RSVP ERO",
      "Endpoint C RSVP ERO - current_node C",
      "Endpoint C - unable to resolve RSVP ERO - IPv4 address not found for node C",
      "Failed RSVP ERO with endpoint C",
      "Resolving RSVP ERO with endpoint Z",
      "Resolving CSPF and nexthops for endpoint Z",
      "Calculating dynamic path for endpoint Z",
      "Endpoint Z - resolving RSVP ERO",
      "Endpoint Z RSVP ERO - current_node Z",
      "Endpoint Z RSVP ERO - current_node Z, add IPv4 ERO 10.0.Y.Z",
      "Endpoint Z RSVP ERO - current_node Y",
      "Endpoint Z RSVP ERO - current_node Y, add IPv4 ERO 10.0.X.Y",
      "Endpoint Z RSVP ERO - current_node X",
      "Endpoint Z - successfully built RSVP ERO",
      "RSVP ERO with endpoint Z is now best",
      "RSVP ERO with endpoint Z is now best",
  };
  EXPECT_EQ(f.log.lines, expected);
}

TEST(GetRsvpEroDict, RecordsNothing) {
  Fixture f;
  chain(f);
  CandidatePath cp = rsvp_path();
  // Even with a disjoint group set and both tables passed in, nothing is written to the tables.
  cp.disjoint = Disjoint{5, true, true, true, {}, {}};
  get_rsvp_ero_dict(kHeadX, kTopo, {node_endpoint("Z")}, f.db, cp, &f.disjoint_groups,
                    &f.mesh_disjoint_groups, f.log, false);
  EXPECT_TRUE(f.disjoint_groups.empty());
  EXPECT_TRUE(f.mesh_disjoint_groups.empty());
}

}  // namespace
}  // namespace qv::rsvp_test
