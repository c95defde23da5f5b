#pragma once

// One recalculation run: release, mesh expansion, stale mesh policies, ordering, the calculation
// queue, statistics.

#include <functional>
#include <map>
#include <string>

#include "calc/calculate_policy.h"
#include "engine/engine_state.h"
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
  // Expands one active template into its policies, by name.
  std::function<std::map<std::string, Policy>(const std::string& name,
                                              const MeshTemplate& mesh_template, EngineState& state,
                                              LogSink& log, bool debug)>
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

// Moves one template's generated policies into `policies` (replacing namesakes), lists their
// names for recalculation and records them as generated in this run.
void store_generated_policies(EngineState& state, std::map<std::string, Policy> generated);

// Carries out one run and publishes its withdrawals and statistics; the results are published by
// the pass afterwards.
void carry_out_run(Engine& engine, RunKind kind, const RunOperations& operations);

}  // namespace qv
