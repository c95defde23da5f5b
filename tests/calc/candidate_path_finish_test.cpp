// The finishing steps per variant: EPE label, MSD check and their lines, success.

#include "calc/candidate_path_finish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"

namespace qv {
namespace {

using calc_test::RunFixture;

// Only the label value matters when lists are compared; the prefix "p" is the same for all.
SidSubObject label(i32 v) { return SidSubObject{PrefixSidSubObject{"ipv4", v, "p"}}; }
SidSubObject epe(const std::string& af, const std::string& local) {
  return SidSubObject{AdjSidSubObject{af, 24001, local, "192.0.2.2"}};
}

// An egress_peer endpoint with no local address makes the appended SID use the family's all-zero
// address; a null peer means no EPE SID is appended.
EndpointDict egress(const std::string& af, std::optional<std::string> local,
                    std::optional<std::string> peer = "192.0.2.2") {
  EndpointDict e;
  e.endpoint = "E";
  e.af = af;
  e.link_type = "egress_peer";
  e.epe_label = 24001;
  e.egress_peer = std::move(peer);
  e.egress_local_ip = std::move(local);
  return e;
}

TEST(FinishCandidatePath, EpeLabelPerVariant) {
  struct Row {
    const char* name;
    EndpointDict endpoint;
    PathVariant variant;
    std::vector<SidList> in, out;
  };
  const SidSubObject v6 = epe("ipv6", "::");
  const SidSubObject v4 = epe("ipv4", "0.0.0.0");
  // Explicit appends the EPE SID even to a list that already ends with it (v4 becomes v4, v4).
  // Multi-topology leaves such a list as it is and appends only to the others. An empty dynamic
  // list gets the EPE SID alone.
  const Row rows[] = {
      {"ipv6, no local address",
       egress("ipv6", {}),
       PathVariant::kDynamic,
       {{label(1)}, {}},
       {{label(1), v6}, {v6}}},
      {"ipv4, no local address",
       egress("ipv4", {}),
       PathVariant::kExplicit,
       {{label(1)}},
       {{label(1), v4}}},
      {"local address given",
       egress("ipv4", "10.9.9.9"),
       PathVariant::kDynamic,
       {{}},
       {{epe("ipv4", "10.9.9.9")}}},
      {"same-topology variant appends without looking",
       egress("ipv4", {}),
       PathVariant::kExplicit,
       {{v4}},
       {{v4, v4}}},
      {"multi-topology keeps a list already ending with it",
       egress("ipv4", {}),
       PathVariant::kMultiTopology,
       {{label(1), v4}, {label(2)}},
       {{label(1), v4}, {label(2), v4}}},
      {"no peer address: nothing appended",
       egress("ipv4", {}, std::nullopt),
       PathVariant::kDynamic,
       {{label(1)}},
       {{label(1)}}},
  };
  for (const Row& row : rows) {
    RunFixture f;
    // RunFixture's run refers to f.policy, so this is the endpoint the finishing step reads.
    f.policy.endpoint_dict = row.endpoint;
    CandidatePath cp = calc_test::candidate("dynamic", 1);
    ASSERT_TRUE(finish_candidate_path(f.run, cp, row.in, row.variant)) << row.name;
    EXPECT_EQ(*f.policy.sid_lists, row.out) << row.name;
    // Only the dynamic variant names itself "dynamic"; explicit and multi-topology both log
    // "explicit".
    EXPECT_EQ(f.log.lines.front(),
              row.variant == PathVariant::kDynamic
                  ? "Policy P: dynamic candidate path 1 - attaching EPE label"
                  : "Policy P: explicit candidate path 1 - attaching EPE label")
        << row.name;
  }
}

TEST(FinishCandidatePath, MsdCheckAndItsLines) {
  const std::string check_dyn = "Policy P: dynamic candidate path 1 - checking MSD";
  const std::string exceed_dyn = "Policy P: dynamic candidate path 1 failed - MSD exceeded";
  const std::string check_exp = "Policy P: explicit candidate path 1 - checking MSD";
  const std::string exceed_exp = "Policy P: explicit candidate path 1 failed - MSD exceeded";
  const std::string done = "Policy P: successfully calculated candidate path 1";
  // Three labels pass an MSD of 3 and exceed an MSD of 2.
  const SidList three{label(1), label(2), label(3)};
  struct Row {
    const char* name;
    std::optional<i32> msd;
    PathVariant variant;
    std::vector<SidList> lists;
    std::vector<std::string> lines;
  };
  // Multi-topology logs the failure line before the check line, and logs no check line when there
  // is no MSD. The other variants log the check line even without an MSD. With an MSD of -1 even
  // an empty list exceeds it. With no lists, nothing can exceed.
  const Row rows[] = {
      {"as long as the MSD", 3, PathVariant::kDynamic, {three}, {check_dyn, done}},
      {"longer", 2, PathVariant::kDynamic, {{label(9)}, three}, {check_dyn, exceed_dyn}},
      {"no MSD: no check, the line still",
       std::nullopt,
       PathVariant::kExplicit,
       {three},
       {check_exp, done}},
      {"multi-topology passes", 3, PathVariant::kMultiTopology, {three}, {check_exp, done}},
      {"multi-topology exceeded: failure line first",
       2,
       PathVariant::kMultiTopology,
       {three},
       {exceed_exp, check_exp}},
      {"multi-topology without MSD: no line",
       std::nullopt,
       PathVariant::kMultiTopology,
       {three},
       {done}},
      {"negative MSD: every list exceeds",
       -1,
       PathVariant::kDynamic,
       {{}},
       {check_dyn, exceed_dyn}},
      {"no lists pass any MSD", 0, PathVariant::kDynamic, {}, {check_dyn, done}},
  };
  for (const Row& row : rows) {
    RunFixture f;
    f.policy.msd = row.msd;
    CandidatePath cp = calc_test::candidate("dynamic", 1);
    const bool ok = finish_candidate_path(f.run, cp, row.lists, row.variant);
    // The expected result is read from the last expected line: success exactly when it is the
    // "successfully calculated" line.
    EXPECT_EQ(ok, row.lines.back() == done) << row.name;
    EXPECT_EQ(f.log.lines, row.lines) << row.name;
    EXPECT_EQ(*f.policy.sid_lists, row.lists) << row.name;  // stored also on failure
    EXPECT_EQ(cp.success, ok) << row.name;
    if (!ok) {
      EXPECT_EQ(cp.reason_failed, "MSD exceeded") << row.name;
    }
  }
}

// The EPE SID is appended before the MSD check, so three labels plus the EPE SID make 4, which
// exceeds an MSD of 3.
TEST(FinishCandidatePath, TheEpeSidCountsAgainstTheMsd) {
  const SidList three{label(1), label(2), label(3)};
  for (bool egress_endpoint : {false, true}) {
    RunFixture f;
    f.policy.msd = 3;
    if (egress_endpoint) f.policy.endpoint_dict = egress("ipv4", {});
    CandidatePath cp = calc_test::candidate("explicit", 1);
    EXPECT_EQ(finish_candidate_path(f.run, cp, {three}, PathVariant::kExplicit), !egress_endpoint)
        << egress_endpoint;
    EXPECT_EQ(f.policy.sid_lists->front().size(), egress_endpoint ? 4u : 3u);
  }
}

// On success the policy takes the candidate path's bandwidth, minimum bandwidth and endpoint
// override. It drops bandwidth_type, and the stale reasons on both objects are cleared.
TEST(FinishCandidatePath, SuccessCopiesTheCandidatePathsResults) {
  RunFixture f;
  f.policy.reason_failed = "Policy not calculated yet";
  f.policy.bandwidth_type = "old";
  CandidatePath cp = calc_test::candidate("dynamic", 1);
  cp.endpoint_override = "10.0.0.9";
  cp.bandwidth = 0;  // nothing to reserve
  cp.minimum_bandwidth = 5;
  cp.reason_failed = "earlier";
  ASSERT_TRUE(finish_candidate_path(f.run, cp, {}, PathVariant::kDynamic));
  EXPECT_EQ(cp.success, true);
  EXPECT_FALSE(cp.reason_failed);
  EXPECT_TRUE(f.policy.success);
  EXPECT_FALSE(f.policy.reason_failed);
  EXPECT_EQ(f.policy.bandwidth, 0);
  EXPECT_FALSE(f.policy.bandwidth_type);
  EXPECT_EQ(f.policy.minimum_bandwidth, 5);
  EXPECT_EQ(f.policy.active_endpoint_override, "10.0.0.9");
  // A zero bandwidth leaves the kicked list empty.
  EXPECT_TRUE(f.kicked.empty());
}

}  // namespace
}  // namespace qv
