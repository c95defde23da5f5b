/*
 * Reads a console-logger setting into a ConsoleFilter and answers level questions with it. The
 * parser splits at commas, trims each item, and keeps name=level pairs in order while collecting
 * unreadable items. level_for picks the longest name prefix of a target, and level_of_word maps a
 * log line's own level word case-sensitively.
 */
#include "engine/log_filter.h"

#include <optional>

namespace qv {

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  // An empty or all-whitespace item trims to empty, and the parser skips it.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a is lowered, so b must already be lower case, as every table word is; "WARN" matches
    // "warn".
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Console level words. "critical" admits none of the engine's levels, so it acts as off here.
std::optional<LevelFilter> console_level(std::string_view word) {
  static constexpr std::pair<std::string_view, LevelFilter> kWords[] = {
      {"trace", LevelFilter::kTrace}, {"debug", LevelFilter::kDebug},  {"info", LevelFilter::kInfo},
      {"warn", LevelFilter::kWarn},   {"warning", LevelFilter::kWarn}, {"err", LevelFilter::kError},
      {"error", LevelFilter::kError}, {"critical", LevelFilter::kOff}, {"off", LevelFilter::kOff},
  };
  for (const auto& [w, level] : kWords) {
    if (iequals(word, w)) return level;
  }
  return std::nullopt;
}

}  // namespace

LevelFilter level_of_word(std::string_view word) {
  // The words must match exactly, so "Error" or "trace" fall through to info.
  if (word == "error") return LevelFilter::kError;
  if (word == "warn") return LevelFilter::kWarn;
  if (word == "debug") return LevelFilter::kDebug;
  return LevelFilter::kInfo;
}

LevelFilter ConsoleFilter::level_for(std::string_view target) const {
  LevelFilter level = LevelFilter::kTrace;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [name, l] : targets) {
    // A later name of equal length wins, so "a=warn,a=off" gives off; matching is on raw text, so
    // "qv" also matches "qv_policy_engine".
    if (target.substr(0, name.size()) == name && (!found || name.size() >= best)) {
      found = true;
      best = name.size();
      level = l;
    }
  }
  return level;
}

bool ConsoleFilter::enabled(std::string_view target, LevelFilter level) const {
  // Lower numbers are more severe: under warn (2), error (1) passes and info (3) does not.
  return static_cast<int>(level) <= static_cast<int>(level_for(target));
}

ParsedConsoleFilter parse_console_filter(std::string_view setting) {
  ParsedConsoleFilter out;
  while (true) {
    auto comma = setting.find(',');
    std::string_view item = trim(setting.substr(0, comma));
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        // A default level: read for validity only, the default stays trace.
        if (!console_level(item)) out.rejected.emplace_back(item);
      } else {
        std::string_view name = trim(item.substr(0, eq));
        auto level = console_level(trim(item.substr(eq + 1)));
        // An item with an empty name or an unknown level, such as "=info" or "a=loud", is rejected
        // whole.
        if (name.empty() || !level) {
          out.rejected.emplace_back(item);
        } else {
          out.filter.targets.emplace_back(std::string(name), *level);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    setting.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace qv
