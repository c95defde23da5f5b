#pragma once

#include <string_view>

#include "engine/engine_state.h"

namespace qv {

// Start-up once the bus exists: prints the start line, installs the logger at info, publishes the
// start line, and returns the start-up state.
EngineState start_engine(Bus& bus, Clock& clock);

// One pass of the loop: keepalive, rapid-run reset, poll and handle every message, commit, the
// run gate, publishing; everything published in the pass is delivered before it returns.
void run_pass(Engine& engine);

// Publishes the keepalive when the UTC second has advanced. Also called between the items of every
// long step of a run and of publishing, and while the closing flush waits, so that a large run
// never silences the engine.
void send_keepalive(Engine& engine);

// The endless loop.
[[noreturn]] void run_forever(Engine& engine);

// Asks for a full recalculation; the first request after a run fixes the scheduled time and logs
// `line` at debug level.
void request_recalculation(Engine& engine,
                           std::string_view line = "Scheduling policy recalculation");

// A line in category "engine" at the given level word.
void log_engine(Engine& engine, std::string_view level, std::string_view text);

}  // namespace qv
