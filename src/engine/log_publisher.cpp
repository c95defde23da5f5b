#include "engine/log_publisher.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <memory>

#include "engine/messages.h"

namespace qv {

namespace {

// The process logger: the run-time level around the console logger's filter.
struct ProcessLogger {
  LevelFilter runtime = LevelFilter::kInfo;
  ConsoleFilter console;

  bool enabled(LevelFilter level) const {
    return static_cast<int>(level) <= static_cast<int>(runtime) &&
           console.enabled(kLogTarget, level);
  }
};

// Empty until init_logger; the logger is process-wide, as the console filter is.
std::unique_ptr<ProcessLogger> g_log_handle;

// The console logger only reports problems with its own setting, on stderr.
void warn_on_console(const std::vector<std::string>& rejected) {
  if (rejected.empty()) return;
  spdlog::logger console("qv_policy_engine",
                         std::make_shared<spdlog::sinks::stderr_color_sink_st>());
  console.set_level(spdlog::level::trace);
  console.flush_on(spdlog::level::trace);
  for (const auto& item : rejected) {
    console.warn("SPDLOG_LEVEL: ignoring \"{}\"", item);
  }
}

}  // namespace

void send_log_to_kafka(Bus& producer, std::string_view category, std::string_view level,
                       std::string_view message) {
  if (!g_log_handle || !g_log_handle->enabled(level_of_word(level))) return;
  producer.publish(kPolicyEngineLogTopic, write_log_line(category, level, message));
}

void init_logger(LevelFilter level) {
  if (g_log_handle) return;
  const char* setting = std::getenv("SPDLOG_LEVEL");
  ParsedConsoleFilter parsed = parse_console_filter(setting ? setting : "");
  warn_on_console(parsed.rejected);
  g_log_handle = std::make_unique<ProcessLogger>(ProcessLogger{level, std::move(parsed.filter)});
}

Result<void> set_max_level(LevelFilter level) {
  if (!g_log_handle) return fail("Logger not initialized");
  g_log_handle->runtime = level;
  return {};
}

void reset_logger_for_tests() { g_log_handle.reset(); }

}  // namespace qv
