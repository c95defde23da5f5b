// A candidate path whose lists would make the policy's UpdatePolicy record larger than the
// producer sends fails visibly, and the next candidate path is tried: on a grid whose TE metrics
// tie everywhere while the IGP metrics differ, the TE path needs a list per way across.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/segment_join.h"
#include "calc/sid_fixture.h"
#include "path/explicit_path.h"
#include "path/run_caches.h"
#include "policy/update_policy_record.h"

namespace qv {
namespace {

using calc_test::candidate;
using calc_test::Fixture;

// Router ids end in "00", as IS-IS system ids of routers do.
std::string at(int row, int col) { return "R" + std::to_string(row) + std::to_string(col) + "00"; }
std::string loopback(int row, int col) { return "1.1.1." + std::to_string(10 * row + col); }

// The IGP metric of the link between (r, c) and (r2, c2).
using Scatter = i32 (*)(int r, int c, int r2, int c2);
i32 by_row_and_column(int r, int c, int r2, int) {
  return r == r2 ? 1 + (7 * r + 3 * c) % 9 : 1 + (5 * r + 4 * c + 2) % 9;
}
i32 by_ends(int r, int c, int r2, int c2) { return 1 + (7 * (r + r2) + 3 * (c + c2)) % 9; }

// An n x n grid: TE metric 1 on every link, IGP metrics 1..9 scattered; the router at row r,
// column c has prefix SID index 10 r + c + 1 on its router id 1.1.1.<10 r + c>.
sid_test::Net grid(int n, Scatter igp_metric = by_row_and_column) {
  sid_test::Net net;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const std::string id = at(r, c);
      net.node(id).prefix_sid(id, 10 * r + c + 1, loopback(r, c));
      net.topology().isis_rid_sysid_mappings[loopback(r, c)] = id;
    }
  }
  i32 adj = 24000;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      auto link = [&](const std::string& a, const std::string& b, i32 igp) {
        net.link(a, b, igp, adj++).bgp_ls_attributes->te_default_metric = 1;
        net.link(b, a, igp, adj++).bgp_ls_attributes->te_default_metric = 1;
      };
      if (c + 1 < n) link(at(r, c), at(r, c + 1), igp_metric(r, c, r, c + 1));
      if (r + 1 < n) link(at(r, c), at(r + 1, c), igp_metric(r, c, r + 1, c));
    }
  }
  return net;
}

CandidatePath on_metric(const char* metric, i64 preference) {
  CandidatePath cp = candidate("dynamic", preference);
  cp.metric = metric;
  return cp;
}

Policy corner_to_corner(int n, std::vector<CandidatePath> cps) {
  return calc_test::sr_policy(loopback(0, 0), loopback(n - 1, n - 1), std::move(cps));
}

std::size_t record_bytes(const std::string& name, const Policy& p) {
  return write_update_policy(name, policy_kind(p), p).size();
}

struct GridFixture : Fixture {
  explicit GridFixture(int n, Scatter igp_metric = by_row_and_column) {
    topologies = grid(n, igp_metric).db;
  }
  bool calculate(std::size_t limit) {
    CalcContext c = ctx();
    c.record_limit = limit;
    return calculate_policy("P", policies, c, false).success;
  }
};

TEST(RecordLimit, ListsTooLargeToPublishFailTheCandidatePathAndTheNextOneIsTried) {
  constexpr int kSide = 4;
  // Without a lower limit the TE path's many lists are published.
  GridFixture whole(kSide);
  whole.policies["P"] = corner_to_corner(kSide, {on_metric("te", 20)});
  ASSERT_TRUE(whole.calculate(kPolicyRecordLimit));
  const std::size_t lists = whole.policies.at("P").sid_lists->size();
  const std::size_t bytes = record_bytes("P", whole.policies.at("P"));
  ASSERT_GT(lists, 8u);
  const std::size_t limit = bytes * 2 / 3;

  struct Row {
    const char* name;
    std::vector<CandidatePath> cps;
    bool success;
    const char* policy_reason;
  };
  const std::vector<Row> rows = {
      {"the IGP path after it", {on_metric("te", 20), on_metric("igp", 10)}, true, nullptr},
      {"no other candidate path", {on_metric("te", 20)}, false, "All candidate paths failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GridFixture f(kSide);
    f.policies["P"] = corner_to_corner(kSide, row.cps);
    EXPECT_EQ(f.calculate(limit), row.success);
    const Policy& p = f.policies.at("P");
    const std::vector<CandidatePath>& cps = *p.candidate_paths;
    EXPECT_EQ(cps[0].success, false);
    EXPECT_EQ(cps[0].reason_failed, "Segment lists too large to publish");
    EXPECT_EQ(p.reason_failed,
              row.policy_reason ? std::optional<std::string>(row.policy_reason) : std::nullopt);
    if (row.success) {
      EXPECT_EQ(cps[1].success, true);
      EXPECT_EQ(p.sid_lists->size(), 1u);
    } else {
      EXPECT_FALSE(p.sid_lists);  // the lists that do not fit are not kept
    }
    // Whatever the outcome, the record can be published.
    EXPECT_LE(record_bytes("P", p), limit);
  }
}

// The TE path from one corner to the other and back, `hops` loose hops alternating the two.
CandidatePath back_and_forth(int n, int hops) {
  CandidatePath cp = on_metric("te", 10);
  cp.path_option = "explicit";
  std::vector<ExplicitPathIndex> list;
  for (int i = 0; i < hops; ++i) {
    list.push_back({i + 1, "loose", i % 2 == 0 ? loopback(n - 1, n - 1) : loopback(0, 0)});
  }
  cp.explicit_path_indexes = std::move(list);
  return cp;
}

// On this grid each corner-to-corner leg needs dozens of lists. A path that goes back and forth
// a thousand times fails as one that does it five times, once its joined lists pass the limit,
// and joins no more than that one did: the record limit bounds what the join costs.
TEST(RecordLimit, ALongExplicitPathStopsJoiningOnceItsListsPassTheLimit) {
  constexpr int kSide = 5;
  GridFixture once(kSide, by_ends);
  once.policies["P"] = corner_to_corner(kSide, {back_and_forth(kSide, 2)});
  ASSERT_TRUE(once.calculate(kPolicyRecordLimit));
  ASSERT_GT(once.policies.at("P").sid_lists->size(), 8u);
  const std::size_t limit = 2 * record_bytes("P", once.policies.at("P"));

  std::optional<JoinedPath> first;
  for (const int hops : {10, 1000}) {
    SCOPED_TRACE(std::to_string(hops) + " hops");
    GridFixture f(kSide, by_ends);
    f.policies["P"] = corner_to_corner(kSide, {back_and_forth(kSide, hops)});
    EXPECT_FALSE(f.calculate(limit));
    const Policy& p = f.policies.at("P");
    EXPECT_EQ(p.candidate_paths->front().reason_failed, "Segment lists too large to publish");
    EXPECT_FALSE(p.sid_lists);
    EXPECT_LE(record_bytes("P", p), limit);

    // The join itself.
    const CandidatePath& cp = p.candidate_paths->front();
    const sid_test::Net net = grid(kSide, by_ends);
    const HeadendStruct headend = net.headend(at(0, 0));
    const EndpointDict endpoint = net.endpoint(at(kSide - 1, kSide - 1));
    RunCaches caches;
    ExplicitLegs legs;
    ASSERT_TRUE(explicit_path_run(headend, endpoint, sid_test::kTopo, net.db, &cp, nullptr, &legs));
    SpfCacheTable spf_cache;
    NullLogSink log;
    std::optional<JoinedPath> joined = resolve_per_segment(
        headend, sid_test::kTopo, endpoint, net.db, spf_cache, cp, legs, false, limit, log);
    ASSERT_TRUE(joined && joined->too_large);
    EXPECT_TRUE(joined->sid_lists.empty());
    EXPECT_LE(joined->bytes_joined, 3 * limit);
    if (!first) {
      first = std::move(joined);
    } else {
      EXPECT_EQ(joined->bytes_joined, first->bytes_joined);
      EXPECT_EQ(joined->legs_walked, first->legs_walked);
      EXPECT_EQ(joined->sl_structure, first->sl_structure);
    }
  }
}

}  // namespace
}  // namespace qv
