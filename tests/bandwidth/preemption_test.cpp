/*
 * Checks bandwidth provisioning with preemption on a row of four IS-IS links. Policy V already
 * holds 40 at priority 7 on the first two links, and policy K asks for 70 at priority 2. The
 * fixture reserves V directly and stores it as a successful policy in the map handed to
 * provision_bandwidth. Each test then provisions K and inspects which policies were kicked, each
 * link's eight unreserved values, the priority listings and the log lines. The cases are a
 * reservation that succeeds by kicking V, one that fails on a link where nobody can be kicked, and
 * requests with no positive bandwidth.
 */
#include "bandwidth/preemption.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bandwidth/reservation.h"
#include "bandwidth_fixture.h"

namespace qv::bw_test {
namespace {

// Links L1, L2, L3, L4 in a row: R100 -L1-> R200 -L2-> R300 -L3-> R400 -L4-> R500.
// V holds 40 at hold priority 7 on L1 and L2; K wants 70 at setup and hold 2 on L2 and L3 (or L4,
// which has too little and no list at priority 6).
struct Preemption : ::testing::Test {
  TopologyDatabase db;
  EpeTopology epe;
  std::map<std::string, Policy> policies;
  LineSink sink;
  // Names that provision_bandwidth reports as kicked; expected empty whenever K's reservation
  // fails.
  Names kicked;

  // Builds one IS-IS chunk headed by the router of the first hop. Each pair (from, link) maps
  // Rfrom00 over Llink to the next router, so {{2, 2}, {3, 3}} runs R200 -L2-> R300 -L3-> R400.
  // hops must not be empty, since front() is read.
  static std::optional<std::vector<PathChunk>> path(std::vector<std::pair<int, int>> hops) {
    NexthopMap next;
    for (auto [from, link] : hops) {
      next["R" + std::to_string(from) + "00"]["L" + std::to_string(link)] =
          "R" + std::to_string(from + 1) + "00";
    }
    std::string head = "R" + std::to_string(hops.front().first) + "00";
    return std::vector<PathChunk>{igp_chunk("isis", {head}, std::move(next))};
  }

  // Each router Ri00 gets one link Li with 100 at all eight priorities, except L4, whose value at
  // index 6 is 50 so that K's 70 cannot fit there.
  void SetUp() override {
    LinkTable& t = db[kTopo].isis_links;
    for (int i = 1; i <= 4; ++i) {
      Values v(8, 100);
      if (i == 4) v[6] = 50;
      t["R" + std::to_string(i) + "00"] = {bw_link("L" + std::to_string(i), v)};
    }
    Policy v;
    v.path_chunks = path({{1, 1}, {2, 2}});
    CandidatePath c = cp(40, 7, 7);
    NullLogSink quiet;
    // V's reservation at hold 7 lowers only index 7, from 100 to 60; that is the held_by_v state
    // the failure test expects on L1 and L2.
    ASSERT_TRUE(reserve_bandwidth("V", v.path_chunks, std::nullopt, c, db, epe, quiet, false).ok);
    // The candidate path and the policy are marked successful so that the stored map describes V
    // as holding its reservation.
    c.success = true;
    v.success = true;
    v.candidate_paths = std::vector<CandidatePath>{c};
    policies["V"] = v;
  }

  IgpLink& link(int i) { return db[kTopo].isis_links["R" + std::to_string(i) + "00"][0]; }
  bool logged(const std::string& line) const {
    return std::find(sink.lines.begin(), sink.lines.end(), line) != sink.lines.end();
  }
};

// Reserving 70 at priority 2 on L2 lowers indexes 2 to 7 to 30, and index 7 from 60 to -10.
// Kicking V then returns its 40 at index 7 on L2, giving 30, and on L1, giving 100.
TEST_F(Preemption, AVictimGivesBackExactlyWhatItHeldAlongItsOwnPath) {
  bool ok = provision_bandwidth("K", policies, path({{2, 2}, {3, 3}}), std::nullopt, cp(70, 2, 2),
                                "dynamic", "10", db, epe, kicked, sink, true);
  EXPECT_TRUE(ok);
  EXPECT_EQ(kicked, (Names{"V"}));
  EXPECT_EQ(values_of(link(1)), Values(8, 100)) << "off the kicker's path, V's share is back too";
  EXPECT_EQ(values_of(link(2)), (Values{100, 100, 30, 30, 30, 30, 30, 30}));
  // K is listed under its hold priority 2, and V is taken out of priority 7, which stays as a key
  // with an empty list.
  EXPECT_EQ(link(2).provisioned_policies, (Listing{{2, {"K"}}, {7, {}}}));
  EXPECT_EQ(values_of(link(3)), (Values{100, 100, 30, 30, 30, 30, 30, 30}));
  EXPECT_EQ(sink.lines.front(), "Policy K: dynamic candidate path 10 - reserving bandwidth");
  EXPECT_TRUE(
      logged("Policy K: dynamic candidate path 10 - after reserving bandwidth, kicking "
             "policy V"));
  EXPECT_FALSE(logged("Policy K: dynamic candidate path 10 - bandwidth provisioning failed"));
}

// L4 cannot give 70 at index 6, so all of K fails. K's own share on L2 and L3 is returned, and V,
// although chosen to be kicked, keeps both its values and its listing.
TEST_F(Preemption, AFailedReservationKicksNobodyAndGivesBackItsOwnShare) {
  bool ok = provision_bandwidth("K", policies, path({{2, 2}, {3, 3}, {4, 4}}), std::nullopt,
                                cp(70, 2, 2), "explicit", "20", db, epe, kicked, sink, true);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(kicked.empty());
  const Values held_by_v{100, 100, 100, 100, 100, 100, 100, 60};
  EXPECT_EQ(values_of(link(1)), held_by_v);
  EXPECT_EQ(values_of(link(2)), held_by_v);
  EXPECT_EQ(link(2).provisioned_policies, (Listing{{2, {}}, {7, {"V"}}}));
  EXPECT_EQ(values_of(link(3)), Values(8, 100));
  EXPECT_EQ(values_of(link(4)), (Values{100, 100, 100, 100, 100, 100, 50, 100}));
  EXPECT_TRUE(logged("Policy K: explicit candidate path 20 - bandwidth provisioning failed"));
  // The intent to kick V is logged during the check, but no kicking line follows once the
  // reservation has failed.
  EXPECT_TRUE(logged("Will kick policy V to free bandwidth"));
  for (const auto& l : sink.lines) EXPECT_EQ(l.find("kicking policy"), std::string::npos) << l;
}

// An absent, zero or negative bandwidth makes provisioning return true without logging or touching
// any link, so L2 still shows only V's share.
TEST_F(Preemption, NoPositiveBandwidthReservesNothing) {
  for (std::optional<i64> b :
       {std::optional<i64>{}, std::optional<i64>{0}, std::optional<i64>{-5}}) {
    EXPECT_TRUE(provision_bandwidth("K", policies, path({{2, 2}}), std::nullopt, cp(b, 2, 2),
                                    "dynamic", "10", db, epe, kicked, sink, true));
  }
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(values_of(link(2)), (Values{100, 100, 100, 100, 100, 100, 100, 60}));
}

}  // namespace
}  // namespace qv::bw_test
