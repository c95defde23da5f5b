// The run's memo of constrained shortest-path runs: the same published results with and without
// it, and never a memoised run for what changes during a run or for a run that printed a line.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/sid_fixture.h"
#include "topology/bandwidth_write.h"

namespace qv {
namespace {

using calc_test::candidate;
using calc_test::Fixture;

//        A (admin 0x2)          S and T are headends (1.1.1.1, 2.2.2.2); endpoints D 4.4.4.4,
//      1/ \1     T-A 1          E 5.5.5.5. S-A-D and S-C-D tie at 2; S-B-D costs 6 but has TE
//     S -1- C -1- D -1- E       metric 1 (the others 10 times their IGP metric) and admin 0x4; C's
//      3\ /3     T-B 1          links carry SRLG 7; S-D direct costs 10. Adjacency SIDs on every
//        B                      link, 100 unreserved at every priority.
sid_test::Net diamond() {
  sid_test::Net net;
  for (const char* n : {"S", "T", "A", "B", "C", "D", "E"}) net.node(n);
  net.both("S", "A", 1, 24010).both("A", "D", 1, 24012).both("S", "C", 1, 24014);
  net.both("C", "D", 1, 24016).both("S", "B", 3, 24018).both("B", "D", 3, 24020);
  net.both("S", "D", 10, 24022).both("D", "E", 1, 24024).both("T", "A", 1, 24026);
  net.both("T", "B", 1, 24028);
  net.prefix_sid("S", 1).prefix_sid("T", 2).prefix_sid("A", 3).prefix_sid("B", 4);
  net.prefix_sid("C", 5).prefix_sid("D", 6, "4.4.4.4").prefix_sid("E", 7, "5.5.5.5");
  Topology& t = net.topology();
  t.isis_rid_sysid_mappings["1.1.1.1"] = "S";
  t.isis_rid_sysid_mappings["2.2.2.2"] = "T";
  for (auto& [from, links] : t.isis_links) {
    for (IgpLink& l : links) {
      auto& a = *l.bgp_ls_attributes;
      const std::string& to = l.remote_igp_router_id;
      a.admin_group = from == "A" || to == "A" ? "0x2" : from == "B" || to == "B" ? "0x4" : "0x1";
      a.te_default_metric = from == "B" || to == "B" ? 1 : 10 * *a.igp_metric;
      if (from == "C" || to == "C") a.srlg = std::vector<i64>{7};
      a.unreserved_bandwidth = std::vector<i64>(8, 100);
    }
  }
  return net;
}

Policy policy(const std::string& headend, const std::string& endpoint,
              std::vector<CandidatePath> cps) {
  return calc_test::sr_policy(headend, endpoint, std::move(cps));
}

// Candidate paths that differ from the plain one in one field the run reads each; the plain one
// comes first in name order, so a key that missed a field would hand its run to a later one.
std::vector<std::pair<std::string, std::vector<CandidatePath>>> variants() {
  auto cp = [] { return candidate("dynamic", 10); };
  std::vector<std::pair<std::string, std::vector<CandidatePath>>> out;
  out.push_back({"00-plain", {cp()}});
  CandidatePath te = cp();
  te.metric = "te";
  out.push_back({"01-te", {te}});
  CandidatePath hops = cp();
  hops.metric = "hop-count";
  out.push_back({"02-hop-count", {hops}});
  CandidatePath no_a = cp();
  no_a.exclude_affinity_value = "0x2";
  out.push_back({"03-exclude-affinity", {no_a}});
  CandidatePath only_b = cp();
  only_b.include_constraint = "any";
  only_b.include_affinity_value = "0x4";
  out.push_back({"04-include-affinity", {only_b}});
  CandidatePath no_c = cp();
  no_c.exclude_srlg_list = std::vector<i64>{7};
  out.push_back({"05-exclude-srlg", {no_c}});
  CandidatePath single = cp();
  single.multipath_limit = 1;
  out.push_back({"06-multipath-limit", {single}});
  CandidatePath nothing = cp();
  nothing.include_constraint = "all";
  nothing.include_affinity_value = "0x8";
  out.push_back({"07-failing-then-exclude", {nothing, no_a}});
  CandidatePath bandwidth = cp();
  bandwidth.bandwidth = 5;
  out.push_back({"08-bandwidth", {bandwidth}});
  CandidatePath disjoint = cp();
  disjoint.disjoint = Disjoint{1, true, true, false, std::nullopt, std::nullopt};
  out.push_back({"09-disjoint-a", {disjoint}});
  out.push_back({"10-disjoint-b", {disjoint}});
  out.push_back({"11-plain-again", {cp()}});
  // Constraints that rule out no link: by now the SPF cache holds the headends' plain runs.
  CandidatePath igp = cp();
  igp.metric = "igp";
  out.push_back({"12-igp-named", {igp}});
  CandidatePath unused = cp();
  unused.exclude_affinity_value = "0x10";
  out.push_back({"13-exclude-unused-affinity", {unused}});
  return out;
}

struct Outcome {
  std::map<std::string, Policy> policies;
  std::vector<std::string> lines;
  ConstrainedRunMemo memo;
};

Outcome calculate_all(bool memo_on) {
  Fixture f;
  f.topologies = diamond().db;
  f.caches.constrained_runs.enabled = memo_on;
  for (const auto& [name, cps] : variants()) {
    for (const char* h : {"1.1.1.1", "2.2.2.2"}) {
      for (const char* e : {"4.4.4.4", "5.5.5.5"}) {
        f.policies[name + "-" + h + "-" + e] = policy(h, e, cps);
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& [name, p] : f.policies) names.push_back(name);
  for (const std::string& name : names) {
    CalcContext c = f.ctx();
    calculate_policy(name, f.policies, c, true);
  }
  Outcome out{std::move(f.policies), std::move(f.log.lines), {}};
  out.memo.computed = f.caches.constrained_runs.computed;
  out.memo.memoised = f.caches.constrained_runs.memoised;
  out.memo.plain = f.caches.constrained_runs.plain;
  out.memo.ahead = f.caches.constrained_runs.ahead;
  return out;
}

TEST(ConstrainedRunMemo, SamePublishedResultsAndLinesWithAndWithout) {
  const Outcome on = calculate_all(true);
  const Outcome off = calculate_all(false);
  ASSERT_EQ(on.policies.size(), off.policies.size());
  for (const auto& [name, p] : on.policies) EXPECT_EQ(p, off.policies.at(name)) << name;
  EXPECT_EQ(on.lines, off.lines);

  // The variants lead to different paths, so the comparison can tell a wrong run.
  std::set<NexthopMap> paths;
  for (const auto& [name, p] : on.policies) {
    if (name.find("1.1.1.1-4.4.4.4") != std::string::npos && p.path_chunks) {
      paths.insert(p.path_chunks->front().nexthops.to_map());
    }
  }
  EXPECT_GE(paths.size(), 5u);

  EXPECT_GT(on.memo.memoised, 0u);
  EXPECT_LT(on.memo.computed, off.memo.computed);
  EXPECT_GT(on.memo.plain, 0u);
  EXPECT_GT(on.memo.ahead, 0u);
  EXPECT_EQ(on.memo.computed + on.memo.memoised + on.memo.plain + on.memo.ahead, off.memo.computed);
  EXPECT_EQ(off.memo.memoised + off.memo.plain + off.memo.ahead, 0u);
}

// Between two calculations of one run a reservation takes the bandwidth of S-C: the second
// policy must see it and go round by A.
TEST(ConstrainedRunMemo, BandwidthCandidatePathIsNeverServedFromIt) {
  Fixture f;
  f.topologies = diamond().db;
  CandidatePath cp = candidate("dynamic", 10);
  cp.bandwidth = 50;
  cp.multipath_limit = 1;
  f.policies["P1"] = policy("1.1.1.1", "4.4.4.4", {cp});
  f.policies["P2"] = policy("1.1.1.1", "4.4.4.4", {cp});
  CalcContext c = f.ctx();
  calculate_policy("P1", f.policies, c, false);
  ASSERT_TRUE(f.policies.at("P1").path_chunks);
  EXPECT_EQ(f.policies.at("P1").path_chunks->front().nexthops.to_map().at("S"),
            (std::map<std::string, std::string>{{"[S>C]", "C"}}));

  for (IgpLink& l : f.topologies[1].isis_links["S"]) {
    if (l.remote_igp_router_id == "C") write_unreserved(l, 0, 10);
  }
  calculate_policy("P2", f.policies, c, false);
  ASSERT_TRUE(f.policies.at("P2").path_chunks);
  EXPECT_EQ(f.policies.at("P2").path_chunks->front().nexthops.to_map().at("S"),
            (std::map<std::string, std::string>{{"[S>A]", "A"}}));
  EXPECT_EQ(f.caches.constrained_runs.memoised, 0u);
  EXPECT_TRUE(f.caches.constrained_runs.runs.empty());
}

// A run that printed a line is computed again, so the line comes as often as without the memo.
TEST(ConstrainedRunMemo, RunThatPrintedIsNotKept) {
  auto printed = [](bool memo_on) {
    Fixture f;
    sid_test::Net net;
    net.node("S").node("A").node("D");
    net.both("S", "A", 0).both("A", "D", 1);
    net.prefix_sid("S", 1).prefix_sid("A", 2).prefix_sid("D", 4, "4.4.4.4");
    net.topology().isis_rid_sysid_mappings["1.1.1.1"] = "S";
    f.topologies = net.db;
    f.caches.constrained_runs.enabled = memo_on;
    f.policies["P1"] = policy("1.1.1.1", "4.4.4.4", {candidate("dynamic", 10)});
    f.policies["P2"] = f.policies.at("P1");
    CalcContext c = f.ctx();
    testing::internal::CaptureStdout();
    calculate_policy("P1", f.policies, c, false);
    calculate_policy("P2", f.policies, c, false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.caches.constrained_runs.memoised, 0u);
    EXPECT_TRUE(f.caches.constrained_runs.runs.empty());
    return out;
  };
  const std::string with = printed(true);
  EXPECT_EQ(with, printed(false));
  const std::string line = "Unable to add previous link/node to prev for current node A\n";
  // Once per constrained run; the plain runs print theirs too.
  EXPECT_NE(with.find(line + line), std::string::npos) << with;
}

}  // namespace
}  // namespace qv
