/*
 * Both entry points use the default run operations. A run is rapid while rapid_run_counter is at
 * most spf_rapid_runs (counter 2 with limit 2 is rapid, 3 is slow).
 */
#include "engine/recalculation.h"

#include "engine/run.h"
#include "engine/scheduling.h"

namespace qv {

void maybe_run(Engine& engine) { run_if_due(engine, default_run_operations()); }

void run_recalculation(Engine& engine) {
  RunKind kind = engine.state.rapid_run_counter <= engine.state.spf_rapid_runs ? RunKind::kRapid
                                                                                : RunKind::kSlow;
  carry_out_run(engine, kind, default_run_operations());
}

}  // namespace qv
