#include "engine/recalculation.h"

namespace qv {

// Not implemented yet: a scheduled run stays pending.
void maybe_run(Engine&) {}

void run_recalculation(Engine&) {}

}  // namespace qv
