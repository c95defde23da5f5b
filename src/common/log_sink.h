#pragma once

// Where calculations and expansions write their log lines. The engine publishes them on its
// log topic; tests capture them.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One line of the given category ("engine", "policy", "template", ...) and level word.
  virtual void log(std::string_view category, std::string_view level, std::string_view text) = 0;
};

// Replaces each "{}" of pattern with the next argument, in order (extra "{}" stay as they are).
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// Debug line: builds the text (builder returns it) only when the switch is on, then logs it at
// level "info" in the given category.
template <class Builder>
void send_debug(LogSink& sink, Builder&& builder, bool debug,
                std::string_view category = "policy") {
  if (!debug) return;
  sink.log(category, "info", std::forward<Builder>(builder)());
}

// A sink that drops every line.
class NullLogSink : public LogSink {
 public:
  void log(std::string_view, std::string_view, std::string_view) override {}
};

}  // namespace qv
