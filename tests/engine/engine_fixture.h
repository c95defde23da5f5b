#pragma once

#include <gtest/gtest.h>

#include "engine/engine_loop.h"
#include "fakes.h"

namespace qv::test {

// An engine on a fake bus and clock, with engine debugging on and a fresh logger per test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { install_logger(LevelFilter::kDebug); }
  void TearDown() override { reset_logger_for_tests(); }

  FakeBus bus;
  FakeClock clock;
  Engine engine{bus, clock, make_engine_state(clock)};
};

}  // namespace qv::test
