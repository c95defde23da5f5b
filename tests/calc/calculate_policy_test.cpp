// The policy-level outcomes of calculate_policy: stamps, dispatch, headend, binding SID, MSD and
// the end of the candidate-path loop. Paths themselves are in the other files.

#include "calc/calculate_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"

namespace qv {
namespace {

using calc_test::Fixture;

// Headend 1.1.1.1 is IS-IS node S, level 2, with an SRLB of 15000..15999 and an MSD of 4.
void add_headend(Fixture& f, std::optional<i32> msd = 4) {
  Topology& t = f.topologies[1];
  t.isis_rid_sysid_mappings["1.1.1.1"] = "S";
  Node& s = t.isis_l2_nodes["S"];
  s.igp_router_id = "S";
  s.bgp_ls_attributes.emplace();
  // An SRLB base of 15000 and range of 1000 accept binding SIDs 15000 through 15999; EarlyOutcomes
  // tries both edges and the values one beyond them.
  s.bgp_ls_attributes->srlb_base = 15000;
  s.bgp_ls_attributes->srlb_range = 1000;
  // Passing std::nullopt leaves the node without an MSD, so the policy keeps its configured value
  // (see MsdFromTheHeadendOrTheConfiguration).
  s.bgp_ls_attributes->msd = msd;
}

Policy sr_policy() {
  Policy p;
  p.valid_config = true;
  p.headend = "1.1.1.1";
  p.topology_id = 1;
  p.endpoint = "9.9.9.9";
  p.install_protocol = "srte";
  // An empty candidate-path list makes a policy that passes the early checks end in "All candidate
  // paths failed".
  p.candidate_paths = std::vector<CandidatePath>{};
  return p;
}

PolicyCalculation calculate(Fixture& f, const std::string& name = "P") {
  // Each call builds a new context over the same fixture, so the clock, log and caches carry over
  // from one call to the next.
  CalcContext ctx = f.ctx();
  return calculate_policy(name, f.policies, ctx, true);
}

TEST(CalculatePolicy, UnknownNameChangesNothing) {
  Fixture f;
  f.policies["Q"] = sr_policy();
  const auto before = f.policies;
  EXPECT_EQ(calculate(f, "P"), PolicyCalculation{});
  EXPECT_EQ(f.policies, before);
  EXPECT_TRUE(f.log.lines.empty());
}

TEST(CalculatePolicy, StampsComeFromTheContextClock) {
  // A shut-down policy gets the stamps and nothing else; RSVP-TE and EPE-only policies get the
  // stamps and then their own calculation, which writes its outcome over them.
  struct Row {
    const char* name;
    bool shutdown;
    std::optional<bool> rsvp_te;
    std::optional<bool> epe_only;
  };
  const Row rows[] = {{"shut down", true, std::nullopt, std::nullopt},
                      {"rsvp-te", false, true, true},
                      {"epe-only", false, false, true}};
  for (const Row& row : rows) {
    Fixture f;
    add_headend(f);
    Policy p = sr_policy();
    p.success = true;
    p.reason_failed = "kept";
    p.shutdown = row.shutdown;
    p.rsvp_te = row.rsvp_te;
    p.epe_only = row.epe_only;
    // Set only to show that every row clears it.
    p.active_endpoint_override = "7.7.7.7";
    p.calculation_time_ms = "12";
    f.policies["P"] = p;
    f.clock.local = "2030-05-06 07:08:09.010";
    EXPECT_EQ(calculate(f), PolicyCalculation{}) << row.name;
    Policy expected = p;
    expected.last_recalc_time = "2030-05-06 07:08:09.010";
    // Outcomes settled before the candidate-path loop report "0" ms. One that runs the loop
    // reports "7", which is one StepClock tick, as the EarlyOutcomes table shows.
    expected.calculation_time_ms = "0";
    expected.active_endpoint_override.reset();
    // A shut-down policy gets nothing beyond the stamps, so the whole stored policy must equal the
    // expected one.
    if (row.shutdown) {
      EXPECT_EQ(f.policies.at("P"), expected) << row.name;
      continue;
    }
    // For the other rows only the stamps are checked, since their own calculation overwrites
    // success and reason_failed.
    const Policy& got = f.policies.at("P");
    EXPECT_EQ(got.last_recalc_time, expected.last_recalc_time) << row.name;
    EXPECT_FALSE(got.active_endpoint_override) << row.name;
    EXPECT_FALSE(got.success) << row.name;
    EXPECT_NE(got.reason_failed, "kept") << row.name;
  }
}

TEST(CalculatePolicy, EarlyOutcomes) {
  struct Row {
    const char* name;
    std::optional<std::string> headend;
    std::optional<i32> binding_sid;
    std::optional<std::string> install_protocol;
    const char* reason;
    const char* time;
  };
  // With base 15000 and range 1000, 14999 and 16000 fail the SRLB check while 15000 and 15999
  // reach the empty loop. Labeled-unicast, or no install protocol, skips the check, so BSID 1
  // passes.
  const Row rows[] = {
      {"no headend", std::nullopt, std::nullopt, "srte", "All candidate paths failed", "7"},
      {"unknown headend", "2.2.2.2", std::nullopt, "srte", "Headend 2.2.2.2 not found", "0"},
      {"bsid at base - 1", "1.1.1.1", 14999, "srte",
       "Configured BSID 14999 exceeds SRLB range on node S", "0"},
      {"bsid at base", "1.1.1.1", 15000, "srte", "All candidate paths failed", "7"},
      {"bsid at base + range - 1", "1.1.1.1", 15999, "srte", "All candidate paths failed", "7"},
      {"bsid at base + range", "1.1.1.1", 16000, "srte",
       "Configured BSID 16000 exceeds SRLB range on node S", "0"},
      {"labeled-unicast takes any bsid", "1.1.1.1", 1, "labeled-unicast",
       "All candidate paths failed", "7"},
      {"no install protocol takes any bsid", "1.1.1.1", 1, std::nullopt,
       "All candidate paths failed", "7"},
  };
  for (const Row& row : rows) {
    Fixture f;
    add_headend(f);
    Policy p = sr_policy();
    p.headend = row.headend;
    p.binding_sid = row.binding_sid;
    p.install_protocol = row.install_protocol;
    f.policies["P"] = p;
    EXPECT_EQ(calculate(f), PolicyCalculation{}) << row.name;
    const Policy& stored = f.policies.at("P");
    EXPECT_FALSE(stored.success) << row.name;
    EXPECT_EQ(stored.reason_failed, row.reason) << row.name;
    EXPECT_EQ(stored.calculation_time_ms, row.time) << row.name;
  }
}

TEST(CalculatePolicy, MsdFromTheHeadendOrTheConfiguration) {
  // The headend's MSD of 4 replaces the configured 9. When the headend has none, the configured 9
  // stays.
  for (std::optional<i32> headend_msd : {std::optional<i32>(4), std::optional<i32>()}) {
    Fixture f;
    add_headend(f, headend_msd);
    Policy p = sr_policy();
    p.msd = 9;
    f.policies["P"] = p;
    calculate(f);
    EXPECT_EQ(f.policies.at("P").msd, headend_msd ? 4 : 9);
  }
}

TEST(CalculatePolicy, DebugTrailOfAPolicyWithoutCandidatePaths) {
  Fixture f;
  add_headend(f);
  f.policies["P"] = sr_policy();
  calculate(f);
  // Headend and SRLB resolution are logged before the candidate-path loop starts, and the loop
  // logs one line on entry and one at its end.
  EXPECT_EQ(f.log.lines, (std::vector<std::string>{
                             "Starting calculating policy P",
                             "Policy P: resolving headend",
                             "Policy P: resolved headend to S, protocol isis, topology_id 1",
                             "Policy P: resolving SRLB range",
                             "Policy P: resolved SRLB base 15000, range 1000",
                             "Policy P: checking candidate path",
                             "Policy P: all candidate path failed",
                         }));
}

TEST(CalculatePolicy, CandidatePathsAreResetAndSkippedOnesGetNoReason) {
  Fixture f;
  add_headend(f);
  Policy p = sr_policy();
  // It starts with stale success and reason values; the run resets both and skips this path
  // without giving it a reason.
  CandidatePath invalid;
  invalid.valid_config = false;
  invalid.success = true;
  invalid.reason_failed = "old";
  // "Dynamic" with a capital letter is not a known option, as the expected log line at the end of
  // this test shows.
  CandidatePath unknown = calc_test::candidate("Dynamic", 20);
  unknown.success = false;
  p.candidate_paths = std::vector<CandidatePath>{invalid, unknown};
  p.setup_priority = 3;
  f.policies["P"] = p;
  calculate(f);
  const auto& cps = *f.policies.at("P").candidate_paths;
  EXPECT_FALSE(cps[0].success);
  EXPECT_FALSE(cps[0].reason_failed);
  EXPECT_FALSE(cps[1].success);
  EXPECT_FALSE(cps[1].reason_failed);
  // Priorities are copied before the path option is looked at.
  EXPECT_EQ(cps[1].setup_priority, 3);
  EXPECT_EQ(f.log.lines[6], "Policy P: skipping candidate path none due to invalid config");
  EXPECT_EQ(f.log.lines[7], "Policy P: candidate path 20 failed - unknown path option Dynamic");
}

TEST(CalculatePolicy, TopologiesFollowThePathChunks) {
  auto chunk = [](bool epe, i32 id) {
    PathChunk c;
    c.epe_topology = epe;
    c.topology_id = id;
    return c;
  };
  // Consecutive EPE chunks merge into one "epe" entry, while every non-EPE chunk adds its own
  // topology ID, so the two chunks of topology 2 give "2" twice.
  EXPECT_EQ(policy_topologies({chunk(false, 1), chunk(true, 0), chunk(true, 0), chunk(false, 2),
                               chunk(false, 2)}),
            (std::vector<std::string>{"1", "epe", "2", "2"}));
}

}  // namespace
}  // namespace qv
