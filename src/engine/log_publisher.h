#pragma once

// Log lines are published on PolicyEngineLog, never written to the console. The process logger
// decides which lines pass: the run-time level, and the console filter's view of kLogTarget.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/log_sink.h"
#include "common/result.h"
#include "engine/bus.h"
#include "engine/log_filter.h"

namespace qv {

// The name under which every line of the engine is checked against the console filter.
inline constexpr std::string_view kLogTarget = "qv_policy_engine::policy_engine_functions";

// Publishes [category, level, message] on PolicyEngineLog when the level passes the process logger.
// Nothing is published before init_logger.
void send_log_to_kafka(Bus& producer, std::string_view category, std::string_view level,
                       std::string_view message);

// The engine's log sink: every line goes through send_log_to_kafka on the bus.
class BusLogSink : public LogSink {
 public:
  explicit BusLogSink(Bus& producer) : producer_(producer) {}
  void log(std::string_view category, std::string_view level, std::string_view text) override {
    send_log_to_kafka(producer_, category, level, text);
  }

 private:
  Bus& producer_;
};

// Per-policy debug line published straight on the bus (category "policy", level "info").
template <class Builder>
void send_debug(Bus& producer, Builder&& builder, bool debug) {
  if (!debug) return;
  send_log_to_kafka(producer, "policy", "info", std::forward<Builder>(builder)());
}

// Installs the process logger with the given run-time level and the console filter read from
// SPDLOG_LEVEL now. Only the first call has an effect.
void init_logger(LevelFilter level);

// Sets the run-time level; fails with "Logger not initialized" before init_logger.
Result<void> set_max_level(LevelFilter level);

// For tests only: drops the installed logger, as if init_logger had never run.
void reset_logger_for_tests();

}  // namespace qv
