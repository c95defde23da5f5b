// Multi-topology pieces resolved by hand-built pieces: egress-peer hops, one-headend pieces,
// anycast pieces, and how their lists merge.

#include "calc/path_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/segment_lists.h"
#include "calc/sid_fixture.h"

namespace qv {
namespace {

using calc_test::RunFixture;

// A prefix SID whose only role is to be told apart in the merge test.
SidSubObject label(i32 v) { return SidSubObject{PrefixSidSubObject{"ipv4", v, "p"}}; }

// Builds a whole sid_test::Net just to take its endpoint dict for id, and the Net is then
// discarded.
EndpointDict node_candidate(const std::string& id) {
  sid_test::Net net;
  return net.endpoint(id);
}

// An IS-IS level-2 piece in topology 1, with one node candidate per endpoint name.
EpChunk igp_piece(std::vector<std::string> heads, std::vector<std::string> ends) {
  EpChunk c;
  c.protocol = "isis";
  c.level = "l2";
  c.topology_id = 1;
  c.headend_list = std::move(heads);
  for (const auto& e : ends) c.endpoint_list.push_back(node_candidate(e));
  return c;
}

EpChunk bgp_piece(std::optional<i32> epe_label, std::string af = "ipv4") {
  EpChunk c;
  c.protocol = "bgp";
  c.topology_id = 1;
  c.headend_list = {"E"};
  EndpointDict peer;
  peer.endpoint = "E";
  peer.af = af;
  peer.link_type = "egress_peer";
  peer.protocol = "bgp";
  peer.epe_label = epe_label;
  peer.egress_peer = "192.0.2.2";
  c.endpoint_list = {peer};
  c.epe_endpoint = EpeEndpoint{"bgp_lu_ipv4", std::nullopt, BgpLuLink{}};
  return c;
}

// The SID expected for an egress hop, an adjacency SID. Its local address is the unspecified one
// for the family, since bgp_piece sets none, and its remote address is the peer.
SidSubObject epe_sid(i32 v, const std::string& af = "ipv4") {
  return SidSubObject{AdjSidSubObject{af, v, af == "ipv6" ? "::" : "0.0.0.0", "192.0.2.2"}};
}

// Running list i is merged with piece list i, and the shorter side wraps around. With two running
// lists and three piece lists, the third merged list reuses running list a, because 2 mod 2 = 0.
// An empty running set gives the piece lists unchanged.
TEST(PathPieces, MergeReusesTheSmallerSideCyclically) {
  const SidList a{label(1)}, b{label(2)}, c{label(3)}, d{label(4)}, e{label(5)};
  auto cat = [](SidList x, const SidList& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
  };
  struct Row {
    std::vector<SidList> running, piece, merged;
  };
  const Row rows[] = {
      {{a}, {b, c}, {cat(a, b), cat(a, c)}},
      {{a, b}, {c}, {cat(a, c), cat(b, c)}},
      {{a, b}, {c, d, e}, {cat(a, c), cat(b, d), cat(a, e)}},
      {{}, {c}, {c}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(merge_segment_lists(row.running, row.piece), row.merged);
  }
}

// No pieces still succeeds, with no lists, empty path_chunks and a zero metric. It leaves the
// policy's earlier endpoint as it was and logs only the splitting line.
TEST(PathPieces, NoPiecesGiveAnEmptyPath) {
  RunFixture f;
  f.policy.endpoint_dict = node_candidate("OLD");
  CandidatePath cp = calc_test::candidate("explicit", 5);
  auto path = resolve_path_pieces(f.run, cp, {});
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->sid_lists.empty());
  EXPECT_EQ(f.policy.path_chunks, std::vector<PathChunk>{});
  EXPECT_EQ(f.policy.aggregate_metric, 0);
  EXPECT_EQ(f.policy.endpoint_dict->endpoint, "OLD");
  EXPECT_EQ(f.log.lines.back(),
            "Policy P: explicit candidate path 5 - splitting explicit path in chunks per topology");
}

TEST(PathPieces, PieceFailures) {
  // same1 lists its headend A among its endpoints, and same2 does the same for C. Both must be
  // reported, so the check does not stop at the first such piece. The BGP piece between them is
  // not reported.
  EpChunk same1 = igp_piece({"A"}, {"X", "A"});
  EpChunk same2 = igp_piece({"B", "C"}, {"C"});
  EpChunk bgp_same = bgp_piece(16);
  EpChunk empty = igp_piece({"A"}, {});
  EpChunk anycast = igp_piece({"A"}, {"E1", "E2"});
  struct Row {
    const char* name;
    std::vector<EpChunk> pieces;
    std::string reason;
    std::vector<std::string> lines;  // the lines after L6, or up to the failure
  };
  const Row rows[] = {
      {"two pieces at their own headend",
       {same1, bgp_same, same2},
       "Endpoint has been resolved to the same node as headend in one of EP chunks",
       {"Policy P: explicit candidate path 5 failed - headend A is same as endpoint in one of EP "
        "chunks",
        "Policy P: explicit candidate path 5 failed - headend C is same as endpoint in one of EP "
        "chunks"}},
      {"a piece without endpoint candidates, after an egress hop",
       {bgp_piece(16), empty},
       "Unable to resolve segment list",
       {"Policy P: explicit candidate path 5 - splitting explicit path in chunks per topology",
        "Policy P: explicit candidate path 5 - current chunk is using BGP",
        "Policy P: explicit candidate path 5 - found EPE label 16, local_ip 0.0.0.0, remote_ip "
        "192.0.2.2",
        "Policy P: explicit candidate path 5 failed - unable to resolve multiple SID "
        "structures"}},
      {"no anycast SID for the endpoints",
       {anycast},
       "Unable to find anycast SID for nodes [\"E1\", \"E2\"]",
       {"Policy P: explicit candidate path 5 - splitting explicit path in chunks per topology",
        "Policy P: explicit candidate path 5 - resolving anycast path chunk",
        "Policy P: explicit candidate path 5 - current chunk is using protocol isis, level l2, "
        "topology_id 1",
        "Policy P: explicit candidate path 5 - attempting to resolve anycast SID for endpoints",
        "Policy P: explicit candidate path 5 failed - unable to resolve anycast SID in current "
        "path chunk"}},
  };
  for (const Row& row : rows) {
    RunFixture f;
    CandidatePath cp = calc_test::candidate("explicit", 5);
    // A failed resolution must mark the candidate failed with its reason, and must leave
    // path_chunks unset.
    EXPECT_FALSE(resolve_path_pieces(f.run, cp, row.pieces)) << row.name;
    EXPECT_EQ(cp.success, false) << row.name;
    EXPECT_EQ(cp.reason_failed, row.reason) << row.name;
    EXPECT_EQ(f.log.lines, row.lines) << row.name;
    EXPECT_FALSE(f.policy.path_chunks) << row.name;
  }
}

// Each BGP piece appends its label to every list as an adjacency SID. A piece without a label
// still records a chunk but contributes no list.
TEST(PathPieces, EgressHopsAddTheirLabelToEveryList) {
  struct Row {
    const char* name;
    std::vector<EpChunk> pieces;
    std::vector<SidList> lists;
  };
  const Row rows[] = {
      {"first hop with label", {bgp_piece(24001)}, {{epe_sid(24001)}}},
      {"ipv6 without local address", {bgp_piece(24001, "ipv6")}, {{epe_sid(24001, "ipv6")}}},
      {"no label: a chunk and no SID", {bgp_piece(std::nullopt)}, {}},
      {"two hops", {bgp_piece(1), bgp_piece(2)}, {{epe_sid(1), epe_sid(2)}}},
  };
  for (const Row& row : rows) {
    RunFixture f;
    CandidatePath cp = calc_test::candidate("explicit", 5);
    auto path = resolve_path_pieces(f.run, cp, row.pieces);
    ASSERT_TRUE(path) << row.name;
    EXPECT_EQ(path->sid_lists, row.lists) << row.name;
    // There is one path chunk per piece, the unlabeled one included.
    ASSERT_EQ(f.policy.path_chunks->size(), row.pieces.size()) << row.name;
    EXPECT_TRUE(f.policy.path_chunks->front().epe_topology) << row.name;
    // The policy's endpoint becomes the last piece's first candidate.
    EXPECT_EQ(f.policy.endpoint_dict, row.pieces.back().endpoint_list.front()) << row.name;
  }
}

// S - X - E in level 2, and anycast endpoints E1, E2 one hop from A and B.
sid_test::Net drawn() {
  // S-X-E costs 10 + 15 = 25, the metric IgpPieceThenEgressHop expects. A and B each reach their
  // near anycast node at metric 1 and the far one at 5.
  sid_test::Net net;
  net.node("S").node("X").node("E").node("A").node("B").node("E1").node("E2");
  net.both("S", "X", 10).both("X", "E", 15);
  net.both("A", "E1", 1).both("B", "E2", 1).both("A", "E2", 5).both("B", "E1", 5);
  net.prefix_sid("S", 1).prefix_sid("X", 2).prefix_sid("E", 3);
  net.prefix_sid("E1", 11).prefix_sid("E2", 12);
  return net;
}

TEST(PathPieces, IgpPieceThenEgressHop) {
  RunFixture f;
  f.topologies = drawn().db;
  CandidatePath cp = calc_test::candidate("explicit", 5);
  auto path = resolve_path_pieces(f.run, cp, {igp_piece({"S"}, {"E"}), bgp_piece(24001)});
  ASSERT_TRUE(path) << cp.reason_failed.value_or("");
  EXPECT_EQ(path->sid_lists,
            (std::vector<SidList>{{SidSubObject{sid_test::prefix(16003, "E")}, epe_sid(24001)}}));
  EXPECT_EQ(f.policy.aggregate_metric, 25);
  ASSERT_EQ(f.policy.path_chunks->size(), 2u);
  EXPECT_EQ(f.policy.path_chunks->at(0).metric, 25);
  EXPECT_EQ(f.policy.path_chunks->at(0).headend_list, std::vector<std::string>{"S"});
  // The egress chunk adds nothing to the metric.
  EXPECT_EQ(f.policy.path_chunks->at(1).metric, 0);
  // The policy's endpoint is the last chunk's, the egress hop's.
  EXPECT_EQ(f.policy.endpoint_dict->link_type, "egress_peer");
  // The headend's first SIDs are kept for the labeled-unicast next hop.
  EXPECT_EQ(path->headend_sids.towards.count("E"), 1u);
}

// A piece after an egress hop or a change of topology starts at a router that reads its first
// label itself, in its own SRGB (A's is 500000), not in that of its first hop.
TEST(PathPieces, LaterPieceHeadendReadsItsFirstLabel) {
  // In both rows, E1's index 11 must be read in A's base, 500000 + 11 = 500011, rather than in the
  // base of the first hop.
  struct Row {
    const char* name;
    std::vector<EpChunk> pieces;
    std::vector<SidList> lists;
  };
  const SidSubObject e1_at_a{PrefixSidSubObject{"ipv4", 500011, "1.1.1.E1/32"}};
  const std::vector<Row> rows = {
      {"after an egress hop",
       {bgp_piece(24001), igp_piece({"A"}, {"E1"})},
       {{epe_sid(24001), e1_at_a}}},
      {"after a change of topology",
       {igp_piece({"S"}, {"E"}), igp_piece({"A"}, {"E1"})},
       {{SidSubObject{sid_test::prefix(16003, "E")}, e1_at_a}}},
  };
  for (const Row& row : rows) {
    sid_test::Net net = drawn();
    // Gives A the SRGB base 500000, so 500011 can only come from A's own base.
    net.node("A", 500000);
    RunFixture f;
    f.topologies = net.db;
    CandidatePath cp = calc_test::candidate("explicit", 5);
    auto path = resolve_path_pieces(f.run, cp, row.pieces);
    ASSERT_TRUE(path) << row.name << ": " << cp.reason_failed.value_or("");
    EXPECT_EQ(path->sid_lists, row.lists) << row.name;
  }
}

// With a base of 16000 and a range of 8000, index 100 maps to 16100 and 7999 to the last label
// 23999. Index 8000 lies outside the range, so resolution fails.
TEST(PathPieces, AnycastPieceSharesOneLabel) {
  struct Row {
    const char* name;
    i32 index;
    std::optional<i32> label;
  };
  const Row rows[] = {
      {"index inside the SRGB", 100, 16100},
      {"index at range - 1", 7999, 23999},
      {"index equal to the range", 8000, std::nullopt},
  };
  for (const Row& row : rows) {
    sid_test::Net net = drawn();
    net.anycast_sid({"E1", "E2"}, row.index, "7.7.7.7/32");
    RunFixture f;
    f.topologies = net.db;
    CandidatePath cp = calc_test::candidate("explicit", 5);
    // With two headends and anycast endpoints, each headend reaches its nearer endpoint at metric
    // 1. That gives the chunk metric of 1 and one sl_structure entry per headend.
    auto path = resolve_path_pieces(f.run, cp, {igp_piece({"A", "B"}, {"E1", "E2"})});
    if (!row.label) {
      EXPECT_FALSE(path) << row.name;
      EXPECT_EQ(cp.reason_failed, "Unable to resolve SID list") << row.name;
      continue;
    }
    ASSERT_TRUE(path) << row.name << ": " << cp.reason_failed.value_or("");
    const SidSubObject sid{PrefixSidSubObject{"ipv4", *row.label, "7.7.7.7/32"}};
    EXPECT_EQ(path->sid_lists, (std::vector<SidList>{{sid}})) << row.name;
    // Every headend shares the single anycast label, which is also kept in headend_sids.any.
    EXPECT_EQ(path->headend_sids.any, std::vector<SidSubObject>{sid}) << row.name;
    const PathChunk& chunk = f.policy.path_chunks->front();
    EXPECT_EQ(chunk.metric, 1) << row.name;
    EXPECT_EQ(chunk.headend_list, (std::vector<std::string>{"A", "B"})) << row.name;
    EXPECT_EQ(chunk.sl_structure.size(), 2u) << row.name;
  }
}

}  // namespace
}  // namespace qv
