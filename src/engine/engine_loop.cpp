#include "engine/engine_loop.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "engine/log_publisher.h"
#include "engine/message_order.h"
#include "engine/messages.h"
#include "engine/publishing.h"
#include "engine/scheduling.h"
#include "json/parse.h"

namespace qv {

namespace {

// After a quiet period of three hold-downs since the last calculation, runs are rapid again.
void reset_rapid_runs(Engine& e) {
  EngineState& s = e.state;
  if (s.rapid_run_counter == 0) return;
  // Unsigned wrap-around on purpose: a negative hold-down lowers the bound.
  u64 bound = s.last_calculation_time + static_cast<u64>(3 * static_cast<i64>(s.spf_holddown));
  if (s.scheduled_time >= bound) {
    log_engine(e, "debug", "Resetting spf rapid runs");
    s.rapid_run_counter = 0;
  }
}

// The closing flush may wait seconds for a large backlog; the keepalive goes on meanwhile.
void flush_with_keepalives(Engine& e) {
  e.bus.flush([&e] { send_keepalive(e); });
}

void handle_message(Engine& e, const ConsumedMessage& message) {
  log_engine(e, "debug", fill("Received message on topic {}", {message.topic}));
  auto parsed = json::parse(message.value);
  if (!parsed || !parsed->is_array()) {
    log_engine(e, "error", "Unable to deserealize received message from kafka");
    return;
  }
  const auto& items = parsed->get_array();
  if (items.size() != 5) {
    log_engine(e, "error", "Unable to parse received Vec as it doesn't have exactly 5 items");
    return;
  }
  if (TopicHandler handler = find_topic_handler(message.topic)) handler(e, items);
}

// A record refused for its size is dropped: the engine says so and goes on, so one oversized
// record cannot stop it, let alone again after every restart. A refused log line gets no line of
// its own; the lines written here are small, so this ends.
void report_refused_records(Engine& e) {
  for (std::vector<RefusedRecord> refused = e.bus.take_refused(); !refused.empty();
       refused = e.bus.take_refused()) {
    for (const RefusedRecord& r : refused) {
      std::string text =
          fill("Unable to send message on topic {}: {} bytes exceed the broker's limit",
               {r.topic, std::to_string(r.bytes)});
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
      if (r.topic != kPolicyEngineLogTopic) log_engine(e, "error", text);
    }
    flush_with_keepalives(e);
  }
}

}  // namespace

void send_keepalive(Engine& e) {
  i64 now = e.clock.utc_seconds();
  if (now > e.state.keepalive_second) {
    e.bus.publish(kPolicyEngineSignalTopic, write_keepalive(e.state.keepalive_second));
    e.state.keepalive_second = now;
  }
}

EngineState make_engine_state(Clock& clock) {
  EngineState s;
  s.keepalive_second = clock.utc_seconds();
  s.scheduled_time = clock.wall_ms();
  s.last_calculation_time = clock.wall_ms();
  return s;
}

EngineState start_engine(Bus& bus, Clock& clock) {
  std::string started = clock.local_time_text();
  std::printf("Policy engine started at: %s\n", started.c_str());
  std::fflush(stdout);
  init_logger(LevelFilter::kInfo);
  send_log_to_kafka(bus, "engine", "info", fill("Policy engine started at: {}", {started}));
  EngineState state = make_engine_state(clock);
  state.topology_index = std::make_unique<TopologyIndexCache>();
  return state;
}

void run_pass(Engine& e) {
  send_keepalive(e);
  reset_rapid_runs(e);
  const std::vector<MessageSet> sets = e.bus.poll();
  for (const ConsumedMessage* message : production_order(sets)) handle_message(e, *message);
  for (const MessageSet& set : sets) e.bus.mark_consumed(set);
  e.bus.commit();
  maybe_run(e);
  publish_results(e);
  flush_with_keepalives(e);
  report_refused_records(e);
}

void run_forever(Engine& e) {
  while (true) run_pass(e);
}

void request_recalculation(Engine& e, std::string_view line) {
  EngineState& s = e.state;
  s.full_recalculation = true;
  if (!s.scheduled) {
    s.scheduled_time = e.clock.wall_ms();
    log_engine(e, "debug", line);
  }
  s.scheduled = true;
}

void log_engine(Engine& e, std::string_view level, std::string_view text) {
  send_log_to_kafka(e.bus, "engine", level, text);
}

}  // namespace qv
