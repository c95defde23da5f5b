#pragma once

// A calculation context over stores a test fills by hand, a clock that reads what the test says
// and a sink that keeps every line.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "calc/calc_context.h"
#include "calc/candidate_path_run.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "policy/policy.h"

namespace qv::calc_test {

class CaptureLog : public LogSink {
 public:
  std::vector<std::string> lines;
  void log(std::string_view, std::string_view, std::string_view text) override {
    lines.emplace_back(text);
  }
};

// Local time is fixed; each monotonic reading is 7 ms after the previous one.
class StepClock : public Clock {
 public:
  std::string local = "2026-01-02 03:04:05.678";
  u64 wall_ms() override { return 0; }
  i64 utc_seconds() override { return 0; }
  std::string local_time_text() override { return local; }
  std::chrono::steady_clock::time_point monotonic() override {
    now_ += std::chrono::milliseconds(7);
    return now_;
  }

 private:
  std::chrono::steady_clock::time_point now_{};
};

struct Fixture {
  TopologyDatabase topologies;
  EpeTopology epe;
  MultiTopologyNodes mt_nodes;
  SampledPolicies sampled;
  SpfCacheTable spf_cache;
  DisjointGroupTable disjoint;
  MeshDisjointGroupTable mesh_disjoint;
  RunCaches caches;
  StepClock clock;
  CaptureLog log;
  std::map<std::string, Policy> policies;

  CalcContext ctx() {
    return CalcContext{topologies, epe,           mt_nodes, sampled, spf_cache,
                       disjoint,   mesh_disjoint, caches,   clock,   log};
  }
};

// A candidate-path run over a working copy, for the steps below calculate_policy.
struct RunFixture : Fixture {
  std::string name = "P";
  Policy policy;
  HeadendStruct headend{"S", "isis", "l2"};
  std::vector<std::string> kicked;
  CalcContext context = ctx();
  CandidatePathRun run{name, policy, policies, headend, context, kicked, true};
};

inline CandidatePath candidate(std::optional<std::string> option, std::optional<i64> preference) {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_option = std::move(option);
  cp.path_preference = preference;
  cp.setup_priority = 0;  // links are tested at a priority; without one none passes
  return cp;
}

// An SR-TE policy of topology 1 at priorities 0, color 100 and distinguisher 7.
inline Policy sr_policy(std::string headend, std::string endpoint, std::vector<CandidatePath> cps) {
  Policy p;
  p.valid_config = true;
  p.headend = std::move(headend);
  p.topology_id = 1;
  p.endpoint = std::move(endpoint);
  p.color = 100;
  p.srte_distinguisher = 7;
  p.install_protocol = "srte";
  p.setup_priority = 0;
  p.hold_priority = 0;
  p.candidate_paths = std::move(cps);
  return p;
}

}  // namespace qv::calc_test
