#pragma once

#include <optional>

#include "engine/engine_state.h"
#include "engine/run.h"

namespace qv {

// The kind of run that is due at `now_ms`, or nothing when no run is scheduled or its delay
// (spf_delay while rapid, spf_holddown once the rapid runs are used up) has not passed.
std::optional<RunKind> due_run(const EngineState& state, u64 now_ms);

// The gate of every pass: carries out the scheduled run once it is due.
void run_if_due(Engine& engine, const RunOperations& operations);

// The gate with the real calculations.
void maybe_run(Engine& engine);

}  // namespace qv
