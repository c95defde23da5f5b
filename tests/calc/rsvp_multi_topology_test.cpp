/*
 * Tests RSVP-TE explicit paths that span several topologies of the shared multi-topology network.
 * resolve_rsvp_pieces is given hand-built chunks and must accept only single-headend,
 * single-endpoint IS-IS chunks. It joins their EROs and metrics in chunk order.
 * calculate_rsvp_te_policy is run end to end. On success it rewrites the route key, topologies,
 * path chunks and endpoint. On any failure those stored fields keep their "[old]" and "9" values
 * and the candidate path records a reason. Every case is checked against the last relevant debug
 * line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calc/multi_topology_fixture.h"
#include "calc/rsvp_epe_fixture.h"
#include "calc/rsvp_pieces.h"
#include "calc/rsvp_te_policy.h"

namespace qv::rsvp_test {
namespace {

using mt_test::hop;

// The three topologies of the multi-topology tests: H1 (1.1.1.1) reaches D2 (2.2.2.9) of
// topology 2 through M1/M2 (1.1.1.3), and G3 (3.3.3.9) of topology 3 through the egress peering
// of E1 (1.1.1.4).
void network(Fixture& f) {
  // The stores are replaced before ctx() is first called, so the run caches are built over this
  // network.
  mt_test::Network net;
  f.db = net.db;
  f.epe = net.epe;
  f.multi_topology_nodes = net.mt_nodes;
}

Policy explicit_policy(const std::string& headend, const std::string& endpoint,
                       std::vector<ExplicitPathIndex> hops) {
  CandidatePath cp = dynamic_path(1);
  cp.path_option = "explicit";
  cp.explicit_path_indexes = std::move(hops);
  // Empty names go through rsvp_policy's "rid-"/"lo-" prefixing and are then overwritten with
  // plain addresses.
  Policy p = rsvp_policy("", "", {cp});
  p.headend = headend;
  p.endpoint = endpoint;
  // "[old]" and "9" are markers. A success must replace them, and a failure must leave them
  // unchanged.
  p.route_key = "[old]";
  p.topologies = std::vector<std::string>{"9"};
  p.srte_distinguisher = 7;
  p.service_loopback = "192.0.2.1";
  return p;
}

EndpointDict node_at(const std::string& node, i32 topology_id) {
  EndpointDict e;
  e.endpoint = node;
  e.af = "ipv4";
  e.link_type = "node";
  e.protocol = "isis";
  e.level = "l2";
  e.topology_id = topology_id;
  return e;
}

// Builds a level-2 IS-IS chunk whose endpoints are node endpoints in the chunk's own topology.
EpChunk piece(i32 topology_id, std::vector<std::string> headends,
              std::vector<std::string> endpoints) {
  EpChunk c;
  c.level = "l2";
  c.protocol = "isis";
  c.topology_id = topology_id;
  c.headend_list = std::move(headends);
  for (const auto& e : endpoints) c.endpoint_list.push_back(node_at(e, topology_id));
  return c;
}

EpChunk bgp_piece() {
  EpChunk c;
  c.protocol = "bgp";
  c.headend_list = {"1.1.1.4"};
  c.endpoint_list = {node_at("3.3.3.1", 0)};
  return c;
}

// Hand-built pieces: what discovery would not produce for RSVP-TE is refused all the same.
TEST(ResolveRsvpPieces, PieceTable) {
  struct Case {
    std::string name;
    std::vector<EpChunk> pieces;
    std::optional<std::string> reason;  // none: success
    std::vector<i32> topologies;
    std::vector<std::string> ero;
    i64 metric;
    std::optional<std::string> line;  // the last debug line
  };
  const std::string anycast =
      "Anycast midpoints are not supported with RSVP-TE multi-domain policy";
  const std::string anycast_line =
      "Policy P: explicit candidate path 1 failed - anycast midpoints not supported with RSVP-TE "
      "multi-domain policies";
  const std::string same =
      "Endpoint has been resolved to the same node as headend in one of EP chunks";
  // A good chain of topologies 1, 2 and 1 joins the EROs in chunk order, and the chunk metrics add
  // up to 40.
  const std::vector<Case> cases = {
      {"topologies 1, 2 and 1",
       {piece(1, {"H1"}, {"A1"}), piece(2, {"M2"}, {"D2"}), piece(1, {"A1"}, {"E1"})},
       std::nullopt,
       {1, 2, 1},
       {"10.H1.A1", "10.M2.B2", "10.B2.D2", "10.A1.E1"},
       40,
       "Policy P: explicit candidate path 1 - resolving RSVP ERO"},
      {"two headends", {piece(1, {"H1", "A1"}, {"M1"})}, anycast, {}, {}, 0, anycast_line},
      {"two endpoint candidates",
       {piece(1, {"H1"}, {"M1", "N1"})},
       anycast,
       {},
       {},
       0,
       anycast_line},
      {"no endpoint candidate", {piece(1, {"H1"}, {})}, anycast, {}, {}, 0, anycast_line},
      {"a bgp piece",
       {piece(1, {"H1"}, {"E1"}), bgp_piece()},
       "BGP path chunks not supported with RSVP-TE multi-domain policies",
       {},
       {},
       0,
       "Policy P: explicit candidate path 1 failed - BGP path chunks not supported with RSVP-TE "
       "multi-domain policies"},
      {"a bgp piece after a marked piece",
       {piece(1, {"A1", "E1"}, {"E1"}), bgp_piece()},
       same,
       {},
       {},
       0,
       "Policy P: explicit candidate path 1 failed - headend E1 is same as endpoint in one of EP "
       "chunks"},
      {"a marked piece after a good one",
       {piece(1, {"H1"}, {"A1"}), piece(2, {"M2"}, {"M2"})},
       same,
       {},
       {},
       0,
       "Policy P: explicit candidate path 1 failed - headend M2 is same as endpoint in one of EP "
       "chunks"},
      {"a failing second piece",
       {piece(1, {"H1"}, {"A1"}), piece(2, {"M2"}, {"Q9"})},
       "SPF failed",
       {},
       {},
       0,
       "Policy P: explicit candidate path 1 - failed to resolve RSVP ERO"},
  };
  CandidatePath cp = dynamic_path(1);
  cp.path_option = "explicit";
  cp.setup_priority = 7;
  cp.rsvp_te = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    network(f);
    // "P" and "1" name the policy and candidate path in the log lines, and true turns debug
    // logging on.
    RsvpPieces r = resolve_rsvp_pieces("P", "1", c.pieces, cp, f.ctx(), true);
    EXPECT_EQ(r.ok, !c.reason);
    EXPECT_EQ(r.reason, c.reason);
    std::vector<i32> topologies;
    for (const PathChunk& chunk : r.chunks) topologies.push_back(chunk.topology_id);
    EXPECT_EQ(topologies, c.topologies);
    EXPECT_EQ(r.rsvp_ero, c.ero);
    EXPECT_EQ(r.metric, c.metric);
    ASSERT_FALSE(f.log.lines.empty());
    // Searches from the end for the last line beginning with "Policy P:".
    const auto& last_policy_line =
        *std::find_if(f.log.lines.rbegin(), f.log.lines.rend(),
                      [](const std::string& l) { return l.rfind("Policy P:", 0) == 0; });
    EXPECT_EQ(last_policy_line, c.line);
  }
}

TEST(RsvpTeMultiTopology, PiecesInTwoTopologies) {
  Fixture f;
  network(f);
  f.policies["P"] = explicit_policy("1.1.1.1", "2.2.2.9", {hop(1, "loose", "1.1.1.3")});
  EXPECT_TRUE(calculate_rsvp_te_policy("P", f.policies, f.ctx(), true).success);
  const Policy& got = f.policies["P"];
  // The first two addresses come from topology 1 and the last two from topology 2.
  EXPECT_EQ(got.rsvp_ero,
            (std::vector<std::string>{"10.H1.A1", "10.A1.M1", "10.M2.B2", "10.B2.D2"}));
  // The total of 40 is the second chunk's 20 plus 20 from the first chunk.
  EXPECT_EQ(got.aggregate_metric, 40);
  // The topologies and route key are rebuilt from the chunks that were actually used.
  EXPECT_EQ(got.topologies, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(got.route_key, "[7][192.0.2.1][2.2.2.9]");
  ASSERT_TRUE(got.path_chunks);
  ASSERT_EQ(got.path_chunks->size(), 2u);
  const PathChunk& second = got.path_chunks->at(1);
  EXPECT_EQ(second.topology_id, 2);
  EXPECT_EQ(second.headend_list, std::vector<std::string>{"M2"});
  EXPECT_EQ(second.metric, 20);
  EXPECT_EQ(second.nexthops,
            (NexthopMap{{"M2", {{"[E][L2]M2>B2", "B2"}}}, {"B2", {{"[E][L2]B2>D2", "D2"}}}}));
  // The policy's endpoint is taken from the last chunk.
  EXPECT_EQ(got.endpoint_dict, second.endpoint_dict);
  EXPECT_EQ(got.endpoint_dict->endpoint, "D2");

  std::vector<std::string> lines;
  for (const auto& l : f.log.lines) {
    if (l.rfind("Policy P: explicit", 0) == 0) lines.push_back(l);
  }
  // The "resolving RSVP ERO" line appears once for each of the two chunks.
  const std::vector<std::string> expected = {
      "Policy P: explicit candidate path 1 - endpoint not found in topology_id 1, resolving a "
      "multi-topology path",
      "Policy P: explicit candidate path 1 - discovering a multi-topology path",
      "Policy P: explicit candidate path 1 - splitting explicit path in chunks per topology",
      "Policy P: explicit candidate path 1 - resolving RSVP ERO",
      "Policy P: explicit candidate path 1 - resolving RSVP ERO",
  };
  EXPECT_EQ(lines, expected);
}

TEST(RsvpTeMultiTopology, FailureTable) {
  struct Case {
    std::string name;
    std::string headend;
    std::string endpoint;
    std::vector<ExplicitPathIndex> hops;
    std::function<void(Fixture&)> change;
    std::string reason;
    std::optional<std::string> line;  // the candidate path's last debug line
  };
  const auto unchanged = [](Fixture&) {};
  const std::vector<Case> cases = {
      {"a bgp piece",
       "1.1.1.1",
       "3.3.3.9",
       {hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2"), hop(3, "loose", "3.3.3.9")},
       unchanged,
       "BGP path chunks not supported with RSVP-TE multi-domain policies",
       "Policy P: explicit candidate path 1 failed - BGP path chunks not supported with RSVP-TE "
       "multi-domain policies"},
      {"a bgp piece after a marked piece",
       "1.1.1.4",
       "3.3.3.9",
       {hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2"), hop(3, "loose", "3.3.3.9")},
       unchanged,
       "Endpoint has been resolved to the same node as headend in one of EP chunks",
       "Policy P: explicit candidate path 1 failed - headend E1 is same as endpoint in one of EP "
       "chunks"},
      {"a piece without endpoint",
       "1.1.1.3",
       "2.2.2.9",
       {hop(1, "loose", "2.2.2.2")},
       unchanged,
       "Anycast midpoints are not supported with RSVP-TE multi-domain policy",
       "Policy P: explicit candidate path 1 failed - anycast midpoints not supported with RSVP-TE "
       "multi-domain policies"},
      {"a failing second piece",
       "1.1.1.1",
       "2.2.2.9",
       {hop(1, "loose", "1.1.1.3")},
       [](Fixture& f) {
         // Removing B2>D2's IPv4 address leaves the second chunk with no ERO entry for its last
         // hop.
         for (IgpLink& l : f.db[2].isis_links["B2"]) {
           if (l.remote_igp_router_id == "D2") l.ipv4_neighbor_address.reset();
         }
       },
       "SPF failed",
       "Policy P: explicit candidate path 1 - failed to resolve RSVP ERO"},
      {"discovery fails",
       "1.1.1.1",
       "2.2.2.9",
       {hop(1, "loose", "1.1.1.100")},
       unchanged,
       "Failed to discover explicit path for a multi-topology policy",
       "Policy P: explicit candidate path 1 - failed to discover a multi-topology path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    network(f);
    c.change(f);
    f.policies["P"] = explicit_policy(c.headend, c.endpoint, c.hops);
    EXPECT_FALSE(calculate_rsvp_te_policy("P", f.policies, f.ctx(), true).success);
    const Policy& got = f.policies["P"];
    EXPECT_EQ(got.candidate_paths->front().reason_failed, c.reason);
    // No partial result is stored: neither an ERO nor chunks.
    EXPECT_FALSE(got.rsvp_ero);
    EXPECT_FALSE(got.path_chunks);
    EXPECT_EQ(got.route_key, "[old]");
    EXPECT_EQ(got.topologies, std::vector<std::string>{"9"});
    ASSERT_GE(f.log.lines.size(), 2u);
    // The candidate path's last line is checked as the second-to-last line logged overall.
    EXPECT_EQ(f.log.lines[f.log.lines.size() - 2], c.line);
  }
}

}  // namespace
}  // namespace qv::rsvp_test
