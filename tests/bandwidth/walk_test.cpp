/*
 * Traces one drawn path through reserve_bandwidth and kick_policy, with and without the run index,
 * and compares every log line and every link and peer value. walk_lines builds, from one template,
 * the exact line sequence both walks must log, because the release visits the same hops and
 * resources as the reservation in the same order. A second test reserves on one egress peer whose
 * bandwidth-group partner lacks room or values. It checks which address each failure line names
 * and that the admitted peer gets its bandwidth back.
 */
#include <gtest/gtest.h>

#include <optional>

#include "bandwidth/release.h"
#include "bandwidth/reservation.h"
#include "bandwidth/resource_index.h"
#include "bandwidth_fixture.h"

namespace qv::bw_test {
namespace {

// Topology 1, IS-IS, no MT id:
//
//   A00 --A-B--> B00 --B-C--> C00 --C-D--> D00
//    |            |            ^            ^
//   A-P          B-M          P-C          M-D
//    v            v            |            |
//   P01 (pseudonode) ----------+   M00 (no entry in isis_links)
//
// C00 is reached from B00 and again from the pseudonode, D00 from C00 and again from M00.
// Topology 2, IS-IS MT id 2: F00 --F-G-mt2--> G00, whose parent is the first other link of F00
// with the same local link id (F-G, listed before F-G-alt).
// Endpoint: egress peer 192.0.2.1 of E1, bandwidth group 4, shared with 192.0.2.9 of E1 and
// 192.0.2.1 of E2.
struct DrawnPath {
  TopologyDatabase db;
  EpeTopology epe;
  std::optional<std::vector<PathChunk>> chunks;
  std::optional<EndpointDict> endpoint = egress_endpoint("E1", "192.0.2.1");

  // Every link and peer starts with 100 at all eight priorities. D00 has an empty entry while M00
  // has none, and the walks log these two cases differently.
  DrawnPath() {
    const Values full(8, 100);
    LinkTable& t1 = db[1].isis_links;
    t1["A00"] = {bw_link("A-B", full), bw_link("A-P", full)};
    t1["P01"] = {bw_link("P-C", full)};
    t1["B00"] = {bw_link("B-C", full), bw_link("B-M", full)};
    t1["C00"] = {bw_link("C-D", full)};
    t1["D00"] = {};
    LinkTable& t2 = db[2].isis_links;
    // All three F00 links share local link id 7, so both F-G and F-G-alt qualify as parents, and
    // list order decides between them.
    auto with_id = [&](const std::string& key, std::optional<i32> mt) {
      IgpLink l = bw_link(key, full);
      l.multi_topology_id = mt;
      l.bgp_ls_attributes->lsattr_local_link_id = 7;
      return l;
    };
    t2["F00"] = {with_id("F-G", std::nullopt), with_id("F-G-mt2", 2), with_id("F-G-alt", 0)};
    epe.configured_egress_nodes["E1"] = {peer("192.0.2.1", full, 4), peer("192.0.2.9", full, 4)};
    epe.configured_egress_nodes["E2"] = {peer("192.0.2.1", full, 4), peer("198.51.100.7", full, 5)};
    // The second chunk carries MT id 2 and topology 2.
    chunks = std::vector<PathChunk>{
        igp_chunk("isis", {"A00"},
                  {{"A00", {{"A-B", "B00"}, {"A-P", "P01"}}},
                   {"P01", {{"P-C", "C00"}}},
                   {"B00", {{"B-C", "C00"}, {"B-M", "M00"}}},
                   {"M00", {{"M-D", "D00"}}},
                   {"C00", {{"C-D", "D00"}}}}),
        igp_chunk("isis", {"F00"}, {{"F00", {{"F-G-mt2", "G00"}}}}, 2, 2),
    };
  }

  // Returns a link by topology, node and position; operator[] would insert a missing node, so
  // callers use only existing ones.
  const IgpLink& link(i32 topo, const std::string& node, std::size_t i) {
    return db[topo].isis_links[node][i];
  }
};

// Builds the expected log for reserving or kicking 10 at hold 6: each resource shows the amount at
// priorities 6 and 7, and P added to or removed from priority 6. The hop order A00, B00, P01, C00,
// M00, C00, D00, D00 matches a breadth-first visit. A node reached again logs only its hop line,
// while P01 and M00 are logged as skipped and yet still lead on to C00 and D00.
Lines walk_lines(bool reserving) {
  const std::string hop =
      reserving ? "Reserving bandwidth on current hop " : "Kicking bandwidth from current hop ";
  const std::string link =
      reserving ? "Reserving bandwidth on link " : "Kicking bandwidth from link ";
  auto resource = [&](Lines& out, const std::string& announce) {
    out.push_back(announce);
    if (reserving) {
      out.insert(out.end(), {"Reserving 10 bandwidth priority 6",
                             "Reserving 10 bandwidth priority 7", "Adding policy P to priority 6"});
    } else {
      out.insert(out.end(),
                 {"Returning 10 bandwidth priority 6", "Returning 10 bandwidth priority 7",
                  "Removing policy P from priority 6"});
    }
  };
  Lines l;
  l.push_back(reserving ? "Reserving bandwidth for policy P"
                        : "Kicking bandwidth reservations for policy P");
  l.push_back(reserving ? "Reserving bandwidth in topology 1, protocol ISIS"
                        : "Kicking bandwidth reservations in topology 1, protocol ISIS");
  l.push_back(hop + "A00");
  resource(l, link + "A-B");
  resource(l, link + "A-P");
  l.push_back(hop + "B00");
  resource(l, link + "B-C");
  resource(l, link + "B-M");
  l.push_back(hop + "P01");
  l.push_back("Current hop P01 is a pseudonode, skipping");
  l.push_back(hop + "C00");
  resource(l, link + "C-D");
  l.push_back(hop + "M00");
  // Only the reservation adds ", skipping" to the line for a node missing from the link table.
  l.push_back(reserving ? "Current hop M00 not found in links_db, skipping"
                        : "Current hop M00 not found in links_db");
  l.push_back(hop + "C00");
  l.push_back(hop + "D00");
  // D00 has a link-table entry but no next-hop entry in the chunk, which ends that branch.
  l.push_back("Current hop D00 not found in path chunk nexthops");
  l.push_back(hop + "D00");
  l.push_back(reserving ? "Reserving bandwidth in topology 2, protocol ISIS"
                        : "Kicking bandwidth reservations in topology 2, protocol ISIS");
  l.push_back(hop + "F00");
  // In topology 2 the amount is placed on the parent link F-G, not on F-G-mt2, which the chunk
  // names.
  l.push_back("Looking for parent of Multi-Topology link, MT-ID 2");
  l.push_back("Found parent link F-G");
  resource(l, link + "F-G");
  l.push_back(hop + "G00");
  l.push_back("Current hop G00 not found in path chunk nexthops");
  const std::string peer_line =
      reserving ? "Reserving bandwidth on egress peer " : "Kicking bandwidth from egress peer ";
  l.push_back(peer_line + "192.0.2.1");
  l.push_back("Found bandwidth group 4");
  // resource is reused with an empty announce, and erasing the fourth line from the end removes
  // that announce, leaving only the peer's three resource lines.
  resource(l, "");
  l.erase(l.end() - 4);  // a peer has no line of its own before its admission
  // Every other peer of group 4, on any router, gets the same reservation; E2's group-5 peer does
  // not.
  l.push_back("Looking for other egress peers with bandwidth_group 4");
  resource(l, "Found egress peer 192.0.2.9 with matching bandwidth_group");
  resource(l, "Found egress peer 192.0.2.1 with matching bandwidth_group");
  return l;
}

// The run index changes nothing the walks do or say.
TEST(ResourceWalk, DrawnPathLinesAndStateForReservationAndRelease) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with the run index" : "without an index");
    std::optional<ResourceIndexScope> index;
    if (indexed) index.emplace();
    DrawnPath f;
    // Setup 3 and hold 6 make the reservation touch priorities 6 and 7, leaving 90 there.
    const CandidatePath c = cp(10, 3, 6);
    LineSink reserving;
    Reservation r = reserve_bandwidth("P", f.chunks, f.endpoint, c, f.db, f.epe, reserving, true);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.policies_to_kick.empty());
    EXPECT_EQ(reserving.lines, walk_lines(true));

    const Values lowered{100, 100, 100, 100, 100, 100, 90, 90};
    const Values full(8, 100);
    for (const char* node : {"A00", "B00"}) {
      for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(values_of(f.link(1, node, i)), lowered) << node;
    }
    EXPECT_EQ(values_of(f.link(1, "P01", 0)), full) << "a pseudonode's links are not reserved";
    EXPECT_EQ(values_of(f.link(1, "C00", 0)), lowered) << "C00 is handled once";
    EXPECT_EQ(values_of(f.link(2, "F00", 0)), lowered) << "the first parent";
    EXPECT_EQ(values_of(f.link(2, "F00", 1)), full);
    EXPECT_EQ(values_of(f.link(2, "F00", 2)), full);
    auto& peers = f.epe.configured_egress_nodes;
    EXPECT_EQ(*peers["E1"][0].unreserved_bandwidth, lowered);
    EXPECT_EQ(*peers["E1"][1].unreserved_bandwidth, lowered);
    EXPECT_EQ(*peers["E2"][0].unreserved_bandwidth, lowered);
    EXPECT_EQ(*peers["E2"][1].unreserved_bandwidth, full);
    // A group peer lists P only under the hold priority.
    EXPECT_EQ(peers["E2"][0].provisioned_policies, (Listing{{6, {"P"}}}));

    LineSink kicking;
    // Kicking with the same path, endpoint and candidate must undo everything, including the group
    // peers.
    kick_policy("P", f.chunks, f.endpoint, c, f.db, f.epe, kicking, true);
    EXPECT_EQ(kicking.lines, walk_lines(false));
    for (const auto& [topo, topology] : f.db) {
      for (const auto& [node, links] : topology.isis_links) {
        for (const auto& l : links) EXPECT_EQ(values_of(l), full) << l.route_key;
      }
    }
    for (const auto& [router, list] : peers) {
      for (const auto& p : list) EXPECT_EQ(*p.unreserved_bandwidth, full) << router << p.remote_ip;
    }
  }
}

// Which address the peer failure lines name depends on how the walk reached the peer.
TEST(ResourceWalk, PeerFailureLinesNameTheAddressByHowThePeerWasReached) {
  // failure is the expected last line of the reservation. release_failure, when not empty, must
  // appear among the kick lines.
  struct Row {
    const char* name;
    bool from_chunk;
    std::optional<Values> group_peer_values;
    Listing group_peer_listing;
    std::string failure;
    std::string release_failure;
  };
  const Values low{5, 5, 5, 5, 5, 5, 5, 5};
  const Values full(8, 100);
  const std::string no_access =
      "While reserving bandwidth for policy P, unable to access bandwidth on egress peer ";
  const std::string kick_no_access =
      "While kicking policy P, unable to access bandwidth on egress peer ";
  std::vector<Row> rows = {
      {"chunk, setup",
       true,
       low,
       {},
       "Unable to reserve bandwidth for policy P: insufficient bandwidth on egress peer 10.9.9.9",
       ""},
      {"chunk, no values",
       true,
       std::nullopt,
       {},
       no_access + "10.1.1.1",
       kick_no_access + "10.1.1.1"},
      {"chunk, no key",
       true,
       Values{100, 100, 100, 100, 100, 100, 100, 5},
       {},
       "Unable to reserve bandwidth for policy P: insufficient bandwidth on egress peer 10.1.1.1 "
       "and no policies to kick of priority 7",
       ""},
      {"endpoint, setup",
       false,
       low,
       {},
       "Unable to reserve bandwidth for policy P: insufficient bandwidth on egress peer 10.9.9.9",
       ""},
      {"endpoint, no values",
       false,
       std::nullopt,
       {},
       no_access + "10.9.9.9",
       kick_no_access + "10.1.1.1"},
      {"endpoint, no key",
       false,
       Values{100, 100, 100, 100, 100, 100, 100, 5},
       {},
       "Unable to reserve bandwidth for policy P: insufficient bandwidth on egress peer 10.9.9.9 "
       "and no policies to kick of priority 7",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TopologyDatabase db;
    EpeTopology epe;
    epe.configured_egress_nodes["E1"] = {peer("10.1.1.1", full, 3)};
    epe.configured_egress_nodes["E2"] = {peer("10.9.9.9", row.group_peer_values, 3)};
    std::optional<std::vector<PathChunk>> chunks;
    std::optional<EndpointDict> endpoint;
    if (row.from_chunk) {
      chunks = std::vector<PathChunk>{egress_chunk("E1", "10.1.1.1")};
    } else {
      endpoint = egress_endpoint("E1", "10.1.1.1");
    }
    LineSink sink;
    // Asking for 10 at setup 2 and hold 6: a 5 at priority 2 is too little, and a 5 only at
    // priority 7 fails while reserving priorities 6 and 7, with nobody listed there to kick.
    Reservation r = reserve_bandwidth("P", chunks, endpoint, cp(10, 2, 6), db, epe, sink, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(sink.lines.back(), row.failure);
    LineSink kicking;
    kick_policy("P", chunks, endpoint, cp(10, 2, 6), db, epe, kicking, true);
    if (!row.release_failure.empty()) {
      EXPECT_NE(std::find(kicking.lines.begin(), kicking.lines.end(), row.release_failure),
                kicking.lines.end());
    }
    EXPECT_EQ(*epe.configured_egress_nodes["E1"][0].unreserved_bandwidth, full)
        << "the own release gives back the admitted peer";
  }
}

}  // namespace
}  // namespace qv::bw_test
