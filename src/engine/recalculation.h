#pragma once

#include "engine/engine_state.h"

namespace qv {

// The run gate: carries out the scheduled run once its delay has passed.
void maybe_run(Engine& engine);

// One recalculation run.
void run_recalculation(Engine& engine);

}  // namespace qv
