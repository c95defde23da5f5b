// A candidate path whose lists would make the policy's UpdatePolicy record larger than the
// producer sends fails visibly, and the next candidate path is tried: on a grid whose TE metrics
// tie everywhere while the IGP metrics differ, the TE path needs a list per way across.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/sid_fixture.h"
#include "policy/update_policy_record.h"

namespace qv {
namespace {

using calc_test::candidate;
using calc_test::Fixture;

// Router ids end in "00", as IS-IS system ids of routers do.
std::string at(int row, int col) { return "R" + std::to_string(row) + std::to_string(col) + "00"; }
std::string loopback(int row, int col) { return "1.1.1." + std::to_string(10 * row + col); }

// An n x n grid: TE metric 1 on every link, IGP metrics 1..9 scattered; the router at row r,
// column c has prefix SID index 10 r + c + 1 on its router id 1.1.1.<10 r + c>.
sid_test::Net grid(int n) {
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
      if (c + 1 < n) link(at(r, c), at(r, c + 1), 1 + (7 * r + 3 * c) % 9);
      if (r + 1 < n) link(at(r, c), at(r + 1, c), 1 + (5 * r + 4 * c + 2) % 9);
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
  explicit GridFixture(int n) { topologies = grid(n).db; }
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

}  // namespace
}  // namespace qv
