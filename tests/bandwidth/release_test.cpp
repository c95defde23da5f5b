/*
 * Tests the release of one policy's bandwidth on a single link, first through kick_policy and then
 * through kick_policy_before_recalculation, which looks the policy up in a stored map. A table of
 * rows gives the link's unreserved values and priority listing, a candidate path and a call count.
 * Each row checks the state after all calls and the exact lines that the first call logs. Every
 * walk goes from R100 over L and then stops at R200, so rows differ only in the lines logged for
 * the link itself. The rows cover edge hold priorities, short value lists, absent data, repeated
 * kicks and refused input.
 */
#include "bandwidth/release.h"

#include <gtest/gtest.h>

#include "bandwidth_fixture.h"
#include "policy/policy.h"

namespace qv::bw_test {
namespace {

// A topology with the single IS-IS router R100, whose only link is the given one, and a chunk from
// R100 over L to R200. R200 has no next-hop entry, which ends the walk.
struct OneLink {
  TopologyDatabase db;
  EpeTopology epe;
  std::optional<std::vector<PathChunk>> path;

  explicit OneLink(IgpLink l) {
    db[kTopo].isis_links["R100"] = {std::move(l)};
    path = std::vector<PathChunk>{igp_chunk("isis", {"R100"}, {{"R100", {{"L", "R200"}}}})};
  }
  IgpLink& link() { return db[kTopo].isis_links["R100"][0]; }
};

// One case of the table. values and listing give the link's state before the calls, where nullopt
// means absent; calls counts the kick_policy calls; the _after fields give the expected state
// after all of them.
struct ReleaseRow {
  const char* name;
  std::optional<Values> values;
  std::optional<Listing> listing;
  CandidatePath candidate;
  int calls;
  std::optional<Values> values_after;
  std::optional<Listing> listing_after;
  Lines resource_lines;  // of the first call, after "Kicking bandwidth from link L"
  // Set where kick_policy is expected to log only its opening line and change nothing: zero
  // bandwidth, no hold priority, or hold 8.
  bool entry_refused = false;
};

// Seventy at every priority, so returning 30 at a priority brings it to exactly 100.
const Values k70{70, 70, 70, 70, 70, 70, 70, 70};

// In the first row, P is listed twice under 5 and once under 6, with hold 5. 30 comes back at 5, 6
// and 7, and every P is removed from 5 and 6, while A under 4 and B and C stay. With hold -1, 30
// comes back at all eight priorities. A name listed only under hold + 1 is removed without giving
// anything back.
std::vector<ReleaseRow> release_rows() {
  return {
      {"listed under hold",
       k70,
       Listing{{4, {"A"}}, {5, {"P", "B", "P"}}, {6, {"P"}}, {7, {"C"}}},
       cp(30, 0, 5),
       1,
       Values{70, 70, 70, 70, 70, 100, 100, 100},
       Listing{{4, {"A"}}, {5, {"B"}}, {6, {}}, {7, {"C"}}},
       {"Returning 30 bandwidth priority 5", "Returning 30 bandwidth priority 6",
        "Returning 30 bandwidth priority 7", "Removing policy P from priority 5",
        "Removing policy P from priority 6"}},
      {"six values give back at 5 only",
       Values(6, 70),
       Listing{{5, {"P"}}},
       cp(30, 0, 5),
       1,
       Values{70, 70, 70, 70, 70, 100},
       Listing{{5, {}}},
       {"Returning 30 bandwidth priority 5", "Removing policy P from priority 5"}},
      {"hold -1",
       k70,
       Listing{{-1, {"P"}}, {3, {"P"}}},
       cp(30, 0, -1),
       1,
       Values(8, 100),
       Listing{{-1, {}}, {3, {}}},
       {"Returning 30 bandwidth priority 0", "Returning 30 bandwidth priority 1",
        "Returning 30 bandwidth priority 2", "Returning 30 bandwidth priority 3",
        "Returning 30 bandwidth priority 4", "Returning 30 bandwidth priority 5",
        "Returning 30 bandwidth priority 6", "Returning 30 bandwidth priority 7",
        "Removing policy P from priority -1", "Removing policy P from priority 3"}},
      {"listed only under hold + 1: removed, nothing given back",
       k70,
       Listing{{6, {"P"}}},
       cp(30, 0, 5),
       1,
       k70,
       Listing{{6, {}}},
       {"Removing policy P from priority 6"}},
      {"listed above hold: untouched",
       k70,
       Listing{{4, {"P"}}},
       cp(30, 0, 5),
       1,
       k70,
       Listing{{4, {"P"}}},
       {}},
      {"no unreserved bandwidth: the name stays",
       std::nullopt,
       Listing{{5, {"P"}}},
       cp(30, 0, 5),
       1,
       std::nullopt,
       Listing{{5, {"P"}}},
       {"While kicking policy P, unable to access bandwidth on link L"}},
      {"no listing: nothing is created", k70, std::nullopt, cp(30, 0, 5), 1, k70, std::nullopt, {}},
      {"a duplicate kick finds nothing",
       k70,
       Listing{{5, {"P"}}},
       cp(30, 0, 5),
       2,
       Values{70, 70, 70, 70, 70, 100, 100, 100},
       Listing{{5, {}}},
       {"Returning 30 bandwidth priority 5", "Returning 30 bandwidth priority 6",
        "Returning 30 bandwidth priority 7", "Removing policy P from priority 5"}},
      {"bandwidth 0", k70, Listing{{5, {"P"}}}, cp(0, 0, 5), 1, k70, Listing{{5, {"P"}}}, {}, true},
      {"no hold priority",
       k70,
       Listing{{5, {"P"}}},
       cp(30, 0, {}),
       1,
       k70,
       Listing{{5, {"P"}}},
       {},
       true},
      {"hold 8", k70, Listing{{8, {"P"}}}, cp(30, 0, 8), 1, k70, Listing{{8, {"P"}}}, {}, true},
  };
}

TEST(Release, OneLinkTable) {
  // A walk that is not refused logs this head before the link lines and the tail after them; the
  // tail shows that R200 has no next hops.
  const Lines walk_head{"Kicking bandwidth reservations in topology 1, protocol ISIS",
                        "Kicking bandwidth from current hop R100", "Kicking bandwidth from link L"};
  const Lines walk_tail{"Kicking bandwidth from current hop R200",
                        "Current hop R200 not found in path chunk nexthops"};
  for (const auto& row : release_rows()) {
    SCOPED_TRACE(row.name);
    OneLink f(bw_link("L", row.values, row.listing));
    LineSink sink;
    // Only the first call's lines are compared. Later calls log into a separate sink, so a
    // repeated kick shows only in the final state.
    kick_policy("P", f.path, std::nullopt, row.candidate, f.db, f.epe, sink, true);
    LineSink later;
    for (int i = 1; i < row.calls; ++i) {
      kick_policy("P", f.path, std::nullopt, row.candidate, f.db, f.epe, later, true);
    }
    // Compared as optionals, so a link that starts without values must still have none afterwards.
    EXPECT_EQ(f.link().bgp_ls_attributes->unreserved_bandwidth, row.values_after);
    EXPECT_EQ(f.link().provisioned_policies, row.listing_after);
    Lines expected{"Kicking bandwidth reservations for policy P"};
    // A refused entry logs nothing beyond its opening line, so no walk lines are expected for it.
    if (!row.entry_refused) {
      expected.insert(expected.end(), walk_head.begin(), walk_head.end());
      expected.insert(expected.end(), row.resource_lines.begin(), row.resource_lines.end());
      expected.insert(expected.end(), walk_tail.begin(), walk_tail.end());
    }
    EXPECT_EQ(sink.lines, expected);
  }
}

// The stored policy is released along its stored path, once per successful candidate path.
TEST(Release, BeforeRecalculationFollowsTheStoredPolicy) {
  // Builds a stored policy on the one-link path, with one candidate path per given success flag,
  // each asking for 30 at hold 5.
  auto stored = [](bool success, std::vector<std::optional<bool>> candidate_successes) {
    Policy p;
    p.success = success;
    p.path_chunks =
        std::vector<PathChunk>{igp_chunk("isis", {"R100"}, {{"R100", {{"L", "R200"}}}})};
    p.candidate_paths.emplace();
    for (auto s : candidate_successes) {
      CandidatePath c = cp(30, 0, 5);
      c.success = s;
      p.candidate_paths->push_back(c);
    }
    return p;
  };
  struct Row {
    const char* name;
    std::map<std::string, Policy> policies;
    Values values_after;
  };
  const Values released{70, 70, 70, 70, 70, 100, 100, 100};
  // Release needs a known name, a policy stored as successful, and a candidate path whose success
  // is true; false and absent both count as unsuccessful. Two successful candidate paths still
  // return 30 only once, taking 70 to 100.
  std::vector<Row> rows = {
      {"unknown name", {}, k70},
      {"stored as failed", {{"P", stored(false, {true})}}, k70},
      {"no successful candidate path", {{"P", stored(true, {false, std::nullopt})}}, k70},
      {"released once although two candidate paths succeeded",
       {{"P", stored(true, {false, true, true})}},
       released},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OneLink f(bw_link("L", k70, Listing{{5, {"P"}}}));
    LineSink sink;
    kick_policy_before_recalculation("P", row.policies, f.db, f.epe, sink, true);
    EXPECT_EQ(values_of(f.link()), row.values_after);
  }
}

}  // namespace
}  // namespace qv::bw_test
