/*
 * Checks when run_if_due starts an spf run, and whether that run is rapid or slow, from when a
 * recalculation is requested and from the engine's spf_delay, spf_holddown and spf_rapid_runs.
 * Each test sets the fixture clock, requests through request_at, and polls through gate_at.
 * gate_at detects a run by a change in engine.state.run_number and reads its kind from the first
 * log line. The run operations are stubs, so only the scheduling is exercised.
 */
#include "engine/scheduling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_fixture.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

class Scheduling : public test::HandlerTest {
 protected:
  int runs = 0;

  // The calculation returns an empty PolicyCalculation and expansion does nothing, so a run leaves
  // only the scheduling log lines and the run counter behind.
  RunOperations operations() {
    RunOperations ops;
    ops.calculate = [](const std::string&, std::map<std::string, Policy>&, CalcContext&, bool) {
      return PolicyCalculation{};
    };
    ops.expand = [](const std::string&, const MeshTemplate&, EngineState&, LogSink&, bool,
                    const GeneratedPolicySink&) {};
    return ops;
  }

  // One gate at `now`; the kind of run it carried out ("rapid", "slow") or "".
  std::string gate_at(u64 now) {
    clock.wall = now;
    bus.clear();
    int before = engine.state.run_number;
    run_if_due(engine, operations());
    // With no run there must also be no log output, so a gate that logs without running still
    // fails.
    if (engine.state.run_number == before) {
      EXPECT_EQ(lines(), Lines{});
      return "";
    }
    Lines l = lines();
    EXPECT_FALSE(l.empty());
    if (l.empty()) return "?";
    if (l[0] == "debug: Scheduling rapid spf run at " + clock.local) return "rapid";
    if (l[0] == "debug: Scheduling slow spf run at " + clock.local) return "slow";
    // "?" never equals an expected kind, so an unknown first line fails the caller's EXPECT_EQ and
    // shows up in its message.
    return "?";
  }

  void request_at(u64 now) {
    clock.wall = now;
    request_recalculation(engine);
  }
};

constexpr u64 T = 1'700'000'000'000;

TEST_F(Scheduling, NothingScheduledNothingRuns) { EXPECT_EQ(gate_at(T + 100000), ""); }

// With the fixture's state, the run comes due 200 ms after the first request: not at 199, but at
// 200.
TEST_F(Scheduling, ARapidRunWaitsTheSpfDelay) {
  request_at(T);
  request_at(T + 150);  // does not move the scheduled time
  EXPECT_EQ(gate_at(T + 199), "");
  EXPECT_EQ(gate_at(T + 200), "rapid");
  EXPECT_EQ(gate_at(T + 400), "") << "the run cleared the schedule";
}

// Each run is requested 1000 ms after the last, so four rapid runs go first. The fifth request
// then waits 5000 ms instead of 200 and runs slow.
TEST_F(Scheduling, FourRapidRunsThenSlowOnes) {
  u64 t = T;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    request_at(t);
    EXPECT_EQ(gate_at(t + 200), "rapid");
    t += 1000;
  }
  request_at(t);
  EXPECT_EQ(gate_at(t + 200), "");
  EXPECT_EQ(gate_at(t + 4999), "");
  EXPECT_EQ(gate_at(t + 5000), "slow");
}

TEST_F(Scheduling, SettingsOutsideTheUsualRange) {
  struct Case {
    i32 delay, holddown, rapid_runs;
    i64 due_after;  // ms after the request
    const char* kind;
  } cases[] = {
      {200, 5000, -1, 5000, "slow"},  // every run slow
      {0, 5000, 3, 0, "rapid"},
      {-50, 5000, 3, -50, "rapid"},  // due before it was requested
      {200, -10, -1, -10, "slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.delay) + " " + std::to_string(c.holddown) + " " +
                 std::to_string(c.rapid_runs));
    // A fresh state for each case, so runs from the earlier cases do not count towards the
    // rapid-run limit.
    engine.state = make_engine_state(clock);
    engine.state.spf_delay = c.delay;
    engine.state.spf_holddown = c.holddown;
    engine.state.spf_rapid_runs = c.rapid_runs;
    request_at(T);
    // The arithmetic is done in i64 so that a negative due_after moves the time back rather than
    // wrapping. For example, -50 gives T-51 for the quiet gate and T-50 for the run.
    EXPECT_EQ(gate_at(static_cast<u64>(static_cast<i64>(T) + c.due_after - 1)), "");
    EXPECT_EQ(gate_at(static_cast<u64>(static_cast<i64>(T) + c.due_after)), c.kind);
  }
}

// A due time 1000 ms before a request at 10 ms would be negative. Since the gate at 10 runs at
// once, that time is not turned into a huge unsigned value that never comes.
TEST_F(Scheduling, ANegativeDelayNearTheEpochDoesNotWrap) {
  engine.state.spf_delay = -1000;
  request_at(10);
  EXPECT_EQ(gate_at(10), "rapid");
}

// The settings of a ConfigUpdate apply to a run that is already scheduled.
TEST_F(Scheduling, NewSettingsApplyToAPendingRun) {
  request_at(T);
  // The delay is changed after the request, and the run then waits 1000 ms from T rather than the
  // 200 ms in force when it was requested.
  engine.state.spf_delay = 1000;
  EXPECT_EQ(gate_at(T + 200), "");
  EXPECT_EQ(gate_at(T + 1000), "rapid");
}

}  // namespace
}  // namespace qv
