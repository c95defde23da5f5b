#pragma once

// One recalculation run: release, mesh expansion, stale mesh policies, ordering, the calculation
// queue, statistics.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calc/calculate_policy.h"
#include "engine/engine_state.h"
#include "mesh/mesh_expansion.h"
#include "mesh/mesh_template.h"
#include "policy/policy.h"

namespace qv {

// Rapid runs start their SPF-cache-hit total afresh; slow runs add to it.
enum class RunKind { kRapid, kSlow };

// The two operations a run applies; tests substitute their own.
struct RunOperations {
  // Calculates the named policy of state.policies in place.
  std::function<PolicyCalculation(const std::string& name, std::map<std::string, Policy>& policies,
                                  CalcContext& ctx, bool debug)>
      calculate;
  // Expands one active template, handing each policy to `sink` as it is made.
  std::function<void(const std::string& name, const MeshTemplate& mesh_template, EngineState& state,
                     LogSink& log, bool debug, const GeneratedPolicySink& sink)>
      expand;
  // Whether a policy whose inputs did not change since its last calculation keeps its result
  // instead of being calculated again (engine/result_reuse.h).
  bool reuse_results = false;
};

// calculate_policy and generate_policies_from_mesh_template over the engine state.
RunOperations default_run_operations();

// A policy kicked back into the queue is queued again at most this often in one run, so that a
// run always ends even when calculations keep preempting one another.
inline constexpr int kMaxRequeuesPerRun = 8;

// Takes one template's generated policies as they are made: each goes into the policy table in
// place of its namesake, whose calculated record a kept result sets aside or, when the generated
// record is the one that calculation started from, keeps in place (the generated one is then
// dropped, so that a rerun holds no second copy of the records). finish() lists the names for
// recalculation, in name order, calling `after_each` (when set) after each; each is recorded as
// generated in this run.
class GeneratedPolicyStore {
 public:
  explicit GeneratedPolicyStore(EngineState& state);
  void add(std::string name, Policy generated);
  void finish(const std::function<void()>& after_each = {});

 private:
  std::map<std::string, Policy>::iterator at_or_after(const std::string& name);

  EngineState& s_;
  std::map<std::string, Policy>::iterator hint_;  // where the last name went, one on
  std::vector<std::string> names_;
};

// One template's generated policies stored at once, as above.
void store_generated_policies(EngineState& state, std::map<std::string, Policy> generated);

// Carries out one run and publishes its withdrawals and statistics; the results are published by
// the pass afterwards.
void carry_out_run(Engine& engine, RunKind kind, const RunOperations& operations);

}  // namespace qv
