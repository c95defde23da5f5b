#pragma once

// An engine on a fake bus and clock, with engine debugging on, for driving the topic handlers one
// message at a time and reading back what they logged and published.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_loop.h"
#include "engine/handlers.h"
#include "engine_fixture.h"
#include "fakes.h"
#include "json/parse.h"

namespace qv::test {

class HandlerTest : public EngineTest {
 protected:
  // Hands the five items of a JSON text to the handler; the log and the sent records start empty.
  template <class Handler>
  void send(Handler handler, const std::string& items_json) {
    bus.clear();
    auto parsed = json::parse(items_json);
    ASSERT_TRUE(parsed && parsed->is_array() && parsed->get_array().size() == 5) << items_json;
    handler(engine, parsed->get_array());
  }

  // Texts of the engine's log lines, each as "level: text".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& v : bus.on("PolicyEngineLog")) {
      auto parsed = json::parse(v);
      const auto& a = parsed->get_array();
      out.push_back(std::string(a[1].get_string()) + ": " + std::string(a[2].get_string()));
    }
    return out;
  }

  // Records other than log lines, each as "Topic value".
  std::vector<std::string> published() const {
    std::vector<std::string> out;
    for (const auto& s : bus.sent) {
      if (s.topic != "PolicyEngineLog") out.push_back(s.topic + " " + s.value);
    }
    return out;
  }

  // Forgets a pending run so that the next request logs its scheduling line again.
  void unschedule() {
    engine.state.scheduled = false;
    engine.state.full_recalculation = false;
  }
};

}  // namespace qv::test
