#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// A level, or a filter admitting every level up to it: a line passes when its number is at most the
// filter's. kOff admits nothing.
enum class LevelFilter : int { kOff = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

// The level a log line's level word stands for: "error", "warn", "info", "debug" exactly; any
// other word counts as info.
LevelFilter level_of_word(std::string_view word);

// The console logger's per-target filter, read from its environment setting. Its default level is
// always trace: only a setting naming a target, or a leading part of it, can refuse lines.
struct ConsoleFilter {
  // (target name prefix, level) in the order given.
  std::vector<std::pair<std::string, LevelFilter>> targets;

  // The longest name that begins the target decides (the later one among equals); trace when none.
  LevelFilter level_for(std::string_view target) const;
  bool enabled(std::string_view target, LevelFilter level) const;
};

struct ParsedConsoleFilter {
  ConsoleFilter filter;
  // Items that could not be read, to be reported as warnings.
  std::vector<std::string> rejected;
};

// Reads a setting such as "info", "qv_policy_engine=warn" or "a::b=off,other=debug":
// comma-separated items, each a level word (the default level, which is then ignored) or
// name=level. Level words are trace, debug, info, warn, warning, err, error, critical and off, in
// any letter case.
ParsedConsoleFilter parse_console_filter(std::string_view setting);

}  // namespace qv
