/*
 * Drives reserve_bandwidth over a one-hop IS-IS path from R100 through link L to R200. The table
 * test builds a fresh OneLink per row from the row's unreserved values and provisioned listing,
 * reserves for policy P with the row's candidate path and debug on, then compares the result flag,
 * the names to kick, the link's values and listing afterwards, and the exact debug lines. The
 * second test checks that the per-priority subtractions saturate at the i64 limits and that debug
 * off logs nothing.
 */
#include <gtest/gtest.h>

#include "bandwidth/reservation.h"
#include "bandwidth_fixture.h"

namespace qv::bw_test {
namespace {

// One IS-IS hop R100 with the link L towards R200.
struct OneLink {
  TopologyDatabase db;
  EpeTopology epe;
  std::optional<std::vector<PathChunk>> path;

  explicit OneLink(IgpLink l) {
    db[kTopo].isis_links["R100"] = {std::move(l)};
    // The chunk leads from R100 over L to R200; R200 has no nexthop entry, so a successful walk
    // ends there.
    path = std::vector<PathChunk>{igp_chunk("isis", {"R100"}, {{"R100", {{"L", "R200"}}}})};
  }
  IgpLink& link() { return db[kTopo].isis_links["R100"][0]; }
};

struct AdmissionRow {
  const char* name;
  std::optional<Values> values;
  std::optional<Listing> listing;
  CandidatePath candidate;
  bool ok;
  std::optional<Values> values_after;
  std::optional<Listing> listing_after;
  Names to_kick;
  Lines resource_lines;  // after "Reserving bandwidth on link L"; none: the entry refused
  // Set for rows whose candidate path is refused before the link is touched: bandwidth 0, a
  // missing priority, or a priority of 8. The only line then is the opening one, and the listing
  // stays absent.
  bool entry_refused = false;
};

const Values k100(8, 100);

// The rows show the rules by their numbers: hold h lowers every value from index h upward (hold 5
// on 100s leaves 100 at 0 to 4 and 70 at 5 to 7; hold -1 lowers all eight), the setup index must
// still hold the bandwidth (30 passes, 29 fails), a setup index past a six-value list is not
// checked, and the policy is listed under its hold key once.
std::vector<AdmissionRow> admission_rows() {
  // On a failure after the link is reached, values and listing stay as they were, except that an
  // absent listing becomes an empty map, and names found to kick are still returned, as X is in
  // the "without a key" row.
  return {
      {"hold 5 with eight values",
       k100,
       {},
       cp(30, 5, 5),
       true,
       Values{100, 100, 100, 100, 100, 70, 70, 70},
       Listing{{5, {"P"}}},
       {},
       {"Reserving 30 bandwidth priority 5", "Reserving 30 bandwidth priority 6",
        "Reserving 30 bandwidth priority 7", "Adding policy P to priority 5"}},
      {"hold 5 with six values",
       Values(6, 100),
       {},
       cp(30, 5, 5),
       true,
       Values{100, 100, 100, 100, 100, 70},
       Listing{{5, {"P"}}},
       {},
       {"Reserving 30 bandwidth priority 5", "Adding policy P to priority 5"}},
      {"hold -1 lowers every priority",
       k100,
       {},
       cp(30, 0, -1),
       true,
       Values(8, 70),
       Listing{{-1, {"P"}}},
       {},
       {"Reserving 30 bandwidth priority 0", "Reserving 30 bandwidth priority 1",
        "Reserving 30 bandwidth priority 2", "Reserving 30 bandwidth priority 3",
        "Reserving 30 bandwidth priority 4", "Reserving 30 bandwidth priority 5",
        "Reserving 30 bandwidth priority 6", "Reserving 30 bandwidth priority 7",
        "Adding policy P to priority -1"}},
      {"setup beyond the list is not tested",
       Values{100, 100, 100, 100, 100, 20},
       Listing{{5, {"X", "Y"}}},
       cp(30, 6, 5),
       true,
       Values{100, 100, 100, 100, 100, -10},
       Listing{{5, {"X", "Y", "P"}}},
       {"X", "Y"},
       {"Will kick policy X to free bandwidth", "Will kick policy Y to free bandwidth",
        "Reserving 30 bandwidth priority 5", "Adding policy P to priority 5"}},
      {"exactly the bandwidth at setup passes",
       Values(8, 30),
       {},
       cp(30, 3, 6),
       true,
       Values{30, 30, 30, 30, 30, 30, 0, 0},
       Listing{{6, {"P"}}},
       {},
       {"Reserving 30 bandwidth priority 6", "Reserving 30 bandwidth priority 7",
        "Adding policy P to priority 6"}},
      {"too little at setup",
       Values(8, 29),
       {},
       cp(30, 3, 6),
       false,
       Values(8, 29),
       Listing{},
       {},
       {"Unable to reserve bandwidth for policy P: insufficient bandwidth on link L"}},
      {"a short priority with an empty list goes below zero",
       Values{100, 100, 100, 100, 100, 100, 100, 10},
       Listing{{7, {}}},
       cp(30, 0, 7),
       true,
       Values{100, 100, 100, 100, 100, 100, 100, -20},
       Listing{{7, {"P"}}},
       {},
       {"Reserving 30 bandwidth priority 7", "Adding policy P to priority 7"}},
      {"a short priority without a key fails and changes nothing",
       Values{100, 100, 100, 100, 100, 10, 100, 10},
       Listing{{5, {"X"}}},
       cp(30, 0, 5),
       false,
       Values{100, 100, 100, 100, 100, 10, 100, 10},
       Listing{{5, {"X"}}},
       {"X"},
       {"Will kick policy X to free bandwidth",
        "Unable to reserve bandwidth for policy P: insufficient bandwidth on link L and no "
        "policies to kick of priority 7"}},
      {"a failure still leaves the empty map",
       Values{100, 100, 100, 100, 100, 100, 100, 10},
       {},
       cp(30, 0, 5),
       false,
       Values{100, 100, 100, 100, 100, 100, 100, 10},
       Listing{},
       {},
       {"Unable to reserve bandwidth for policy P: insufficient bandwidth on link L and no "
        "policies to kick of priority 7"}},
      {"already listed under hold: lowered again, listed once",
       k100,
       Listing{{5, {"P"}}},
       cp(30, 5, 5),
       true,
       Values{100, 100, 100, 100, 100, 70, 70, 70},
       Listing{{5, {"P"}}},
       {},
       {"Reserving 30 bandwidth priority 5", "Reserving 30 bandwidth priority 6",
        "Reserving 30 bandwidth priority 7"}},
      {"no unreserved bandwidth",
       std::nullopt,
       {},
       cp(30, 5, 5),
       false,
       std::nullopt,
       Listing{},
       {},
       {"While reserving bandwidth for policy P, unable to access bandwidth on link L"}},
      {"bandwidth 0", k100, {}, cp(0, 5, 5), false, k100, {}, {}, {}, true},
      {"no setup priority", k100, {}, cp(30, {}, 5), false, k100, {}, {}, {}, true},
      {"no hold priority", k100, {}, cp(30, 5, {}), false, k100, {}, {}, {}, true},
      {"hold 8", k100, {}, cp(30, 5, 8), false, k100, {}, {}, {}, true},
      {"setup 8", k100, {}, cp(30, 8, 5), false, k100, {}, {}, {}, true},
  };
}

TEST(Admission, OneLinkTable) {
  for (const auto& row : admission_rows()) {
    SCOPED_TRACE(row.name);
    // A fresh link per row, so no row sees the values or listing another row left behind.
    OneLink f(bw_link("L", row.values, row.listing));
    LineSink sink;
    Reservation r =
        reserve_bandwidth("P", f.path, std::nullopt, row.candidate, f.db, f.epe, sink, true);
    EXPECT_EQ(r.ok, row.ok);
    EXPECT_EQ(r.policies_to_kick, row.to_kick);
    EXPECT_EQ(f.link().bgp_ls_attributes->unreserved_bandwidth, row.values_after);
    EXPECT_EQ(f.link().provisioned_policies, row.listing_after);
    // Every call opens with this line. Unrefused rows then log the topology, the hop R100 and link
    // L, the row's resource lines and, on success, the step to R200 that finds no nexthops.
    Lines expected{"Reserving bandwidth for policy P"};
    if (!row.entry_refused) {
      expected.insert(expected.end(),
                      {"Reserving bandwidth in topology 1, protocol ISIS",
                       "Reserving bandwidth on current hop R100", "Reserving bandwidth on link L"});
      expected.insert(expected.end(), row.resource_lines.begin(), row.resource_lines.end());
      if (row.ok) {
        expected.insert(expected.end(), {"Reserving bandwidth on current hop R200",
                                         "Current hop R200 not found in path chunk nexthops"});
      }
    }
    EXPECT_EQ(sink.lines, expected);
  }
}

TEST(Admission, SumsSaturateAtTheSignedLimits) {
  // Keys 0 and 1 exist with empty lists, as in the "empty list goes below zero" row. Hold 0 lowers
  // both values by 10: INT64_MIN + 5 - 10 saturates at INT64_MIN, and 0 - 10 gives -10.
  OneLink f(bw_link("L", Values{INT64_MIN + 5, 0}, Listing{{0, {}}, {1, {}}}));
  LineSink sink;
  Reservation r =
      reserve_bandwidth("P", f.path, std::nullopt, cp(10, -1, 0), f.db, f.epe, sink, false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(values_of(f.link()), (Values{INT64_MIN, -10}));
  EXPECT_TRUE(sink.lines.empty()) << "debug off builds no line";
}

}  // namespace
}  // namespace qv::bw_test
