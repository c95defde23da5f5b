/*
 * Tests discover_multi_topology_path, which walks an explicit path from a headend through the
 * fixture's topologies and cuts it into EpChunk pieces. Each parameterised case builds a fresh
 * Network, runs the walk while capturing stdout, and turns every piece into one line through
 * describe. It then compares the ok flag, the piece lines and the printed text. The standalone
 * tests check several single rules: the full contents of an egress piece, that a BGP piece is
 * listed only once, that per-hop debug lines go to the sink only with the switch, the
 * one-current-node rule under RSVP-TE, and the result of an empty headend.
 */
#include "calc/multi_topology_discovery.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "calc/multi_topology_fixture.h"

namespace {

using namespace qv;
using namespace qv::mt_test;

// "t<topology> <protocol>/<level> <headends> > <endpoints> {<hop indexes>}", lists joined by ','.
std::string describe(const EpChunk& c) {
  // Joins text(item) for each item with commas, and an empty list gives "". That is why a piece
  // with no candidates prints as "M1 >  {}", with two spaces.
  auto join = [](const auto& items, auto text) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + text(item);
    return out;
  };
  // Identity mapping for headend_list, which already holds plain strings.
  auto same = [](const std::string& s) { return s; };
  // BGP pieces carry an empty level, so they print as "bgp/ ", and a hop whose index is unset
  // prints -1. For example, topology 1, isis, l2, headend H1, candidate M1 and hop index 1 give
  // "t1 isis/l2 H1 > M1 {1}".
  return "t" + std::to_string(c.topology_id) + " " + c.protocol + "/" + c.level + " " +
         join(c.headend_list, same) + " > " +
         join(c.endpoint_list, [](const EndpointDict& e) { return e.endpoint; }) + " {" +
         join(c.explicit_path_indexes,
              [](const ExplicitPathIndex& h) { return std::to_string(h.index.value_or(-1)); }) +
         "}";
}

// One table row. It holds the instance name, the headend and endpoint handed to the walk, the
// hops, and the expected ok flag. It also holds each piece as a describe line and the exact text
// the walk prints.
struct WalkCase {
  std::string name;
  std::string headend;
  std::string endpoint;
  std::vector<ExplicitPathIndex> hops;
  bool ok;
  std::vector<std::string> pieces;
  std::string out;  // standard output
};

// Makes gtest print only the case name when a parameter appears in a failure message.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(DiscoveryWalk, CutsThePathIntoPieces) {
  const WalkCase& c = GetParam();
  Network net;
  NullLogSink log;
  testing::internal::CaptureStdout();
  // P1 is the fixture's only level 1-2 headend, so it is walked at "l1_l2"; every other headend is
  // walked at "l2".
  const std::string level = c.headend == "P1" ? "l1_l2" : "l2";
  // 1 is the headend's topology, and the final false turns the debug lines off.
  MultiTopologyPath r =
      discover_multi_topology_path(HeadendStruct{c.headend, "isis", level}, 1, c.endpoint, net.db,
                                   net.epe, net.mt_nodes, explicit_path(c.hops), log, false);
  // Stdout is read back before any assertion, so that messages such as "Unknown index type Loose"
  // are compared exactly. Any other printed text fails the case.
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> pieces;
  for (const EpChunk& p : r.chunks) pieces.push_back(describe(p));
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(out, c.out);
}

// The last lambda names each instance after WalkCase::name, so names must be unique and usable as
// gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Hops, DiscoveryWalk,
    testing::Values(
        WalkCase{"NoHops", "H1", "2.2.2.9", {}, false, {}, ""},
        // From M1 the endpoint answers in topology 2 only (O1); the hop after it stays unwalked
        // in the final piece.
        WalkCase{"ReachedAfterFirstHopInOtherTopology",
                 "H1",
                 "2.2.2.9",
                 {hop(1, "loose", "1.1.1.3"), hop(2, "loose", "2.2.2.2"), hop(3, "bogus", "x")},
                 true,
                 {"t1 isis/l2 H1 > M1 {1}", "t2 isis/l2 M2 > D2 {2,3}"},
                 ""},
        WalkCase{"HopMissingAFieldIsPassedOver",
                 "H1",
                 "2.2.2.9",
                 {ExplicitPathIndex{0, "loose", std::nullopt}, hop(1, "loose", "1.1.1.3")},
                 true,
                 {"t1 isis/l2 H1 > M1 {1}", "t2 isis/l2 M2 > D2 {}"},
                 ""},
        WalkCase{"UnknownType",
                 "H1",
                 "2.2.2.9",
                 {hop(1, "exclude", "1.1.1.5"), hop(2, "Loose", "1.1.1.3")},
                 false,
                 {},
                 "Unknown index type Loose\n"},
        // An exclude hop after the last unreachable hop leaves the walk without hops.
        WalkCase{"ExcludeNeverEndsTheWalk",
                 "H1",
                 "2.2.2.9",
                 {hop(1, "loose", "1.1.1.2"), hop(2, "exclude", "1.1.1.3")},
                 false,
                 {},
                 ""},
        // Anycast onto M1 and N1, both in topology 2 at one level with equal candidates (O2).
        WalkCase{"SeveralNodesIntoOtherTopology",
                 "H1",
                 "2.2.2.9",
                 {hop(1, "loose", "1.1.1.100")},
                 true,
                 {"t1 isis/l2 H1 > M1,N1 {1}", "t2 isis/l2 M2,N2 > D2 {}"},
                 ""},
        // The headend's piece closes without candidates; the calculation fails it later.
        WalkCase{"FirstLooseHopIntoOtherTopology",
                 "M1",
                 "2.2.2.9",
                 {hop(1, "loose", "2.2.2.2")},
                 true,
                 {"t1 isis/l2 M1 >  {}", "t2 isis/l2 M2 > B2 {1}", "t2 isis/l2 B2 > D2 {}"},
                 ""},
        // The headend's piece holds no hop and is dropped.
        WalkCase{"FirstStrictHopIntoOtherTopology",
                 "M1",
                 "2.2.2.9",
                 {hop(1, "strict", "10.M2.B2")},
                 true,
                 {"t2 isis/l2 M2 > B2 {1}", "t2 isis/l2 B2 > D2 {}"},
                 ""},
        // The final piece starts at K1: the level-changing hop is not taken again from there.
        WalkCase{"StrictLevelChangeThenReached",
                 "H1",
                 "1.1.1.7",
                 {hop(1, "loose", "1.1.1.2"), hop(2, "strict", "10.A1.K1")},
                 true,
                 {"t1 isis/l2 H1 > K1 {1,2}", "t1 isis/l1 K1 > J1 {}"},
                 ""},
        // A loose hop that changes level is taken again by the final piece, from its own end.
        WalkCase{"LooseLevelChangeThenReached",
                 "P1",
                 "1.1.1.7",
                 {hop(1, "loose", "1.1.1.6")},
                 true,
                 {"t1 isis/l1_l2 P1 > K1 {1}", "t1 isis/l1 K1 > J1 {1}"},
                 ""},
        WalkCase{"SystemIdWithoutRouterId",
                 "H1",
                 "2.2.2.9",
                 {hop(1, "strict", "10.H1.U1"), hop(2, "strict", "10.U1.H1")},
                 false,
                 {},
                 "Unable to resolve ISIS system ID U1 to router ID\n"},
        WalkCase{"StrictHopWithSeveralCurrentNodes",
                 "H1",
                 "3.3.3.9",
                 {hop(1, "loose", "1.1.1.100"), hop(2, "strict", "10.M1.A1")},
                 false,
                 {},
                 ""},
        // Egress hop: one BGP piece, then the far topology from the peer's own node.
        WalkCase{
            "EgressPeering",
            "H1",
            "3.3.3.9",
            {hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2"),
             hop(3, "loose", "3.3.3.9")},
            true,
            {"t1 isis/l2 H1 > E1 {1}", "t0 bgp/ 1.1.1.4 > 3.3.3.1 {2}", "t3 isis/l2 F3 > G3 {3}"},
            ""},
        WalkCase{"EgressToTheFarRouterItself",
                 "H1",
                 "3.3.3.1",
                 {hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2"),
                  hop(3, "loose", "3.3.3.9")},
                 true,
                 {"t1 isis/l2 H1 > E1 {1}", "t0 bgp/ 1.1.1.4 > 3.3.3.1 {2}"},
                 ""}),
    [](const testing::TestParamInfo<WalkCase>& p) { return p.param.name; });

TEST(DiscoveryWalk, EgressPieceCarriesThePeering) {
  Network net;
  NullLogSink log;
  CandidatePath cp = explicit_path({hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2")});
  MultiTopologyPath r =
      discover_multi_topology_path(HeadendStruct{"H1", "isis", "l2"}, 1, "3.3.3.9", net.db, net.epe,
                                   net.mt_nodes, cp, log, false);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.chunks.size(), 3u);

  // A plain node candidate in topology 1 at level l2, with no EPE fields. Every field left at its
  // default must also match.
  EndpointDict e1;
  e1.endpoint = "E1";
  e1.af = "ipv4";
  e1.link_type = "node";
  e1.protocol = "isis";
  e1.topology_id = 1;
  e1.level = "l2";
  EXPECT_EQ(r.chunks[0].endpoint_list, std::vector{e1});

  // The BGP piece runs in topology 0 and ends at the peer router 3.3.3.1. It carries the interface
  // addresses and the label from the fixture's egress_link.
  const EpChunk& bgp = r.chunks[1];
  EndpointDict peer;
  peer.endpoint = "3.3.3.1";
  peer.af = "ipv4";
  peer.link_type = "egress_peer";
  peer.protocol = "bgp";
  peer.topology_id = 0;
  peer.egress_local_ip = "192.168.0.1";
  peer.egress_peer = "192.168.0.2";
  peer.epe_label = kEpeLabel;
  EXPECT_EQ(bgp.endpoint_list, std::vector{peer});
  ASSERT_TRUE(bgp.epe_endpoint.has_value());
  EXPECT_EQ(bgp.epe_endpoint->endpoint_type, "bgp_ls_ipv4");
  // Compares the whole BGP-LS link with the one stored under E1's router id, not just its
  // addresses.
  EXPECT_EQ(bgp.epe_endpoint->bgp_ls_link, net.epe.ls_links["1.1.1.4"].front());
  EXPECT_EQ(bgp.headend_list, std::vector<std::string>{"1.1.1.4"});

  const EpChunk& far = r.chunks[2];
  EXPECT_EQ(far.topology_id, 3);
  EXPECT_FALSE(far.epe_endpoint.has_value());
  ASSERT_EQ(far.endpoint_list.size(), 1u);
  // 39 is G3's SID index from topology 3's prefix table, so the far candidate takes its SID from
  // that topology.
  EXPECT_EQ(far.endpoint_list[0].prefix_sid, 39);
}

// The far router does not reach the endpoint, so the walk goes on from the BGP piece: a loose hop
// into the far topology closes it again, and it must not be listed twice.
TEST(DiscoveryWalk, EgressPieceListedOnceWhenTheWalkGoesOn) {
  Network net;
  // Makes G3 a level 1-2 router with a level-1 neighbour H3 that owns the new endpoint 3.3.3.10.
  // The piece ending at G3 is therefore followed by one from G3 to H3.
  Topology& t3 = net.db[3];
  t3.isis_l2_nodes.erase("G3");
  t3.isis_l1_l2_nodes["G3"] = node("49.3");
  t3.isis_l1_nodes["G3"] = node("49.3");
  t3.isis_l1_nodes["H3"] = node("49.3");
  connect(t3.isis_links, "G3", "H3");
  t3.isis_prefixes["3.3.3.10"] = {prefix("H3", 40)};
  net.mt_nodes["3.3.3.1"] = {3};
  NullLogSink log;
  CandidatePath cp = explicit_path(
      {hop(1, "loose", "1.1.1.4"), hop(2, "strict", "192.168.0.2"), hop(3, "loose", "3.3.3.9")});
  MultiTopologyPath r =
      discover_multi_topology_path(HeadendStruct{"H1", "isis", "l2"}, 1, "3.3.3.10", net.db,
                                   net.epe, net.mt_nodes, cp, log, false);
  std::vector<std::string> pieces;
  for (const EpChunk& p : r.chunks) pieces.push_back(describe(p));
  EXPECT_TRUE(r.ok);
  // Hop 3 closes the BGP piece a second time, yet the BGP line appears only once.
  EXPECT_EQ(pieces,
            (std::vector<std::string>{"t1 isis/l2 H1 > E1 {1}", "t0 bgp/ 1.1.1.4 > 3.3.3.1 {2}",
                                      "t3 isis/l2 F3 > G3 {3}", "t3 isis/l2 G3 > H3 {}"}));
}

// The hop with index 7 has no address and is passed over without any line, even with debug on.
// With debug on, each remaining hop gives one info line in the "policy" category, and nothing goes
// to stdout either way.
TEST(DiscoveryWalk, DebugLineOnlyWithTheSwitch) {
  Network net;
  CandidatePath cp = explicit_path({ExplicitPathIndex{7, "strict", std::nullopt},
                                    hop(1, "exclude", "1.1.1.5"), hop(2, "loose", "1.1.1.3")});
  // A fresh CapturingSink per run keeps the lines of the first run out of the second run's
  // comparison.
  for (bool debug : {false, true}) {
    CapturingSink log;
    testing::internal::CaptureStdout();
    MultiTopologyPath r =
        discover_multi_topology_path(HeadendStruct{"H1", "isis", "l2"}, 1, "2.2.2.9", net.db,
                                     net.epe, net.mt_nodes, cp, log, debug);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(r.ok);
    std::vector<CapturingSink::Line> expected;
    if (debug) {
      expected = {{"policy", "info", "Processing EP index 1 exclude 1.1.1.5"},
                  {"policy", "info", "Processing EP index 2 loose 1.1.1.3"}};
    }
    EXPECT_EQ(log.lines, expected) << "debug " << debug;
  }
}

TEST(DiscoveryWalk, RsvpTeKeepsOneCurrentNode) {
  Network net;
  NullLogSink log;
  CandidatePath cp = explicit_path({hop(1, "loose", "1.1.1.100")});
  cp.rsvp_te = true;
  EXPECT_FALSE(discover_multi_topology_path(HeadendStruct{"H1", "isis", "l2"}, 1, "2.2.2.9", net.db,
                                            net.epe, net.mt_nodes, cp, log, false)
                   .ok);
  // Only the hops are replaced; rsvp_te stays true for this second call.
  cp.explicit_path_indexes = {hop(1, "loose", "1.1.1.3")};
  EXPECT_TRUE(discover_multi_topology_path(HeadendStruct{"H1", "isis", "l2"}, 1, "2.2.2.9", net.db,
                                           net.epe, net.mt_nodes, cp, log, false)
                  .ok);
}

// A default HeadendStruct names no node, and the whole result must equal a default
// MultiTopologyPath.
TEST(DiscoveryWalk, NoHeadendNodeEndsTheWalk) {
  Network net;
  NullLogSink log;
  MultiTopologyPath r =
      discover_multi_topology_path(HeadendStruct{}, 1, "2.2.2.9", net.db, net.epe, net.mt_nodes,
                                   explicit_path({hop(1, "loose", "1.1.1.3")}), log, false);
  EXPECT_EQ(r, MultiTopologyPath{});
}

}  // namespace
