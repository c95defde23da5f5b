#pragma once

// The debug lines of the bandwidth walks: built, numbers included, only when debugging is on.

#include <string>
#include <string_view>
#include <type_traits>

#include "common/log_sink.h"

namespace qv {

inline std::string_view as_text(std::string_view s) { return s; }

template <class T>
requires std::is_integral_v<T> std::string as_text(T n) { return std::to_string(n); }

template <class... Values>
void debug_line(LogSink& log, bool debug, const char* text, const Values&... values) {
  send_debug(
      log, [&] { return fill(text, {std::string_view(as_text(values))...}); }, debug);
}

}  // namespace qv
