/*
 * Decides whether the scheduled recalculation run is due and, if so, carries it out. due_run
 * measures the rapid delay or the slow holddown from scheduled_time. run_if_due logs the kind and
 * calls carry_out_run, which clears the schedule and advances the rapid counter. maybe_run applies
 * the default operations.
 */
#include "engine/scheduling.h"

#include "engine/engine_loop.h"
#include "engine/log_publisher.h"

namespace qv {

std::optional<RunKind> due_run(const EngineState& s, u64 now_ms) {
  if (!s.scheduled) return std::nullopt;
  // With spf_rapid_runs 2, counter values 0 to 2 give rapid runs and 3 onwards slow ones.
  RunKind kind = s.rapid_run_counter <= s.spf_rapid_runs ? RunKind::kRapid : RunKind::kSlow;
  i32 delay = kind == RunKind::kRapid ? s.spf_delay : s.spf_holddown;
  // Wide enough that a negative delay before an early scheduled time cannot wrap.
  __int128 due_at = static_cast<__int128>(s.scheduled_time) + delay;
  if (static_cast<__int128>(now_ms) < due_at) return std::nullopt;
  return kind;
}

void run_if_due(Engine& e, const RunOperations& operations) {
  auto kind = due_run(e.state, e.clock.wall_ms());
  if (!kind) return;
  log_engine(e, "debug",
             fill(*kind == RunKind::kRapid ? "Scheduling rapid spf run at {}"
                                           : "Scheduling slow spf run at {}",
                  {e.clock.local_time_text()}));
  carry_out_run(e, *kind, operations);
}

void maybe_run(Engine& engine) { run_if_due(engine, default_run_operations()); }

}  // namespace qv
