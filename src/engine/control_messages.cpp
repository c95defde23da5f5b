/*
 * Handles the two control topics: configuration updates and signals from the policy server.
 * handle_config_update copies each present scheduling field of a general_config update into
 * EngineState. handle_policy_server_signal dispatches on the query item to a recalculation
 * request, a debug switch, or a restart that clears the server-supplied state. A debug switch
 * either changes the process logger's run-time level (engine) or edits a name list and all-flag of
 * EngineState, chosen through member pointers in a table with one row per component. Every outcome
 * is reported with log_engine.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "engine/engine_loop.h"
#include "engine/general_config.h"
#include "engine/handlers.h"
#include "engine/log_publisher.h"
#include "json/codec.h"
#include "json/write_text.h"
#include "path/topology_index.h"

namespace qv {

namespace {

bool is_word(const json::Value& v, std::string_view word) {
  // Only a JSON string equal to the word matches; a number, null or array never does.
  return v.is_string() && std::string_view(v.get_string().data(), v.get_string().size()) == word;
}

std::string compact(const json::Value& v) { return json::compact_text(v); }

// The name of a debug request: its text (empty when not a string) without the quotation marks
// at either end.
std::string debug_name(const json::Value& v) {
  if (!v.is_string()) return {};
  // Quotation marks are stripped repeatedly at both ends, so the text "\"a\"" gives a and a name
  // made only of quotes becomes empty.
  std::string_view s(v.get_string().data(), v.get_string().size());
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// The names and all-flag of one debug component, with the texts of its lines.
struct DebugComponent {
  std::string_view argument;
  // Member pointers let one switch_debug serve every row, each reaching its own list and flag in
  // EngineState.
  NameList EngineState::*names;
  bool EngineState::*all;
  std::string_view enabled_all;
  std::string_view enabled_one;
  std::string_view disabled_all;
  std::string_view disabled_one;
  std::string_view invalid_operation;
};

const DebugComponent kDebugComponents[] = {
    {"policy", &EngineState::debug_policies, &EngineState::debug_all_policies,
     "Enabled debug for all policies", "Enabled debug for policy {}",
     "Disabled debug for all policies", "Disabled debug for policy {}",
     "Received debug request for policy with invalid argument {}"},
    {"template", &EngineState::debug_templates, &EngineState::debug_all_templates,
     "Enabled debug for all templates", "Enabled debug for template {}",
     "Disabled debug for all templates", "Disabled debug for template {}",
     "Received debug request for template with invalid argument {}"},
};

void switch_engine_debug(Engine& e, const json::Value& operation) {
  LevelFilter level;
  std::string_view line;
  if (is_word(operation, "add")) {
    level = LevelFilter::kDebug;
    line = "Enabled debug for policy engine";
  } else if (is_word(operation, "del")) {
    level = LevelFilter::kInfo;
    line = "Disabled debug for policy engine";
  } else {
    log_engine(e, "error",
               fill("Received debug request for policy engine with invalid argument {}",
                    {compact(operation)}));
    return;
  }
  // set_max_level fails only while no logger is installed, and that stops the process.
  if (auto set = set_max_level(level); !set) fatal(set.reason());
  // Logged at warn after the change, so the new run-time level admits it whether debug or info was
  // chosen.
  log_engine(e, "warn", line);
}

void switch_debug(Engine& e, const DebugComponent& c, const json::Value& operation,
                  const json::Value& name_item) {
  std::string name = debug_name(name_item);
  auto& names = e.state.*c.names;
  bool& all = e.state.*c.all;
  if (is_word(operation, "add")) {
    // Adding "*" only sets the all-flag; the named entries stay as they were.
    if (name == "*") {
      all = true;
      log_engine(e, "warn", c.enabled_all);
      return;
    }
    names.add(name);
    log_engine(e, "warn", fill(c.enabled_one, {name}));
  } else if (is_word(operation, "del")) {
    // Deleting "*" clears both the flag and every named entry, unlike adding it.
    if (name == "*") {
      names.clear();
      all = false;
      log_engine(e, "warn", c.disabled_all);
      return;
    }
    names.remove(name);
    log_engine(e, "warn", fill(c.disabled_one, {name}));
  } else {
    log_engine(e, "error", fill(c.invalid_operation, {compact(operation)}));
  }
}

void handle_debug(Engine& e, const MessageItems& items) {
  // items[2] names the component, items[0] carries add or del, and items[3] carries the name.
  const json::Value& argument = items[2];
  if (is_word(argument, "engine")) {
    switch_engine_debug(e, items[0]);
    return;
  }
  for (const auto& c : kDebugComponents) {
    if (is_word(argument, c.argument)) {
      switch_debug(e, c, items[0], items[3]);
      return;
    }
  }
  log_engine(e, "error", fill("Received debug request for invalid component {}", {compact(argument)}));
}

// The policy server restarted: forget what it told us, keep what only this engine knows (the
// templates, the generated-policy indexes, the debug switches, the run number).
void restart(Engine& e) {
  constexpr std::string_view kLine =
      "Quovane restarted, resetting settings and clearing policies and topologies";
  log_engine(e, "info", kLine);
  std::printf("%.*s\n", static_cast<int>(kLine.size()), kLine.data());
  std::fflush(stdout);

  EngineState& s = e.state;
  s.policies.clear();
  s.topology_database.clear();
  // The index may be unset; when set, its cache is invalidated along with the cleared database.
  if (s.topology_index) s.topology_index->invalidate_all();
  s.epe_database.configured_egress_nodes.clear();
  s.epe_database.ls_links.clear();
  s.epe_database.lu_links.clear();
  s.multi_topology_nodes.clear();
  s.sampled_policies.clear();
  s.spf_cache.clear();
  s.spf_cache_hits = 0;
  s.disjoint_groups.clear();
  s.mesh_disjoint_groups.clear();
  s.recalculation_list.clear();
  s.successful_list.clear();
  s.failed_list.clear();

  // Scheduling settings return to their defaults, and any pending scheduled or full recalculation
  // is dropped.
  s.rapid_run_counter = 0;
  s.spf_rapid_runs = kDefaultSpfRapidRuns;
  s.spf_holddown = kDefaultSpfHolddown;
  s.spf_delay = kDefaultSpfDelay;
  s.scheduled = false;
  s.full_recalculation = false;
}

}  // namespace

void handle_config_update(Engine& e, const MessageItems& items) {
  // Other configuration kinds in items[1] are ignored without any log line.
  if (!is_word(items[1], "general_config")) return;
  log_engine(e, "debug", "Received SPF config update");
  // A config that fails to read leaves every setting unchanged, and absent fields keep their
  // values, so {"spf_delay": 50} changes only the delay.
  auto config = json::read<GeneralConfig>(items[3]);
  if (!config) {
    log_engine(e, "error", "Unable to update SPF config");
    return;
  }
  EngineState& s = e.state;
  if (config->spf_delay) s.spf_delay = *config->spf_delay;
  if (config->spf_holddown) s.spf_holddown = *config->spf_holddown;
  if (config->spf_rapid_runs) s.spf_rapid_runs = *config->spf_rapid_runs;
  log_engine(e, "debug", "Successfully updated SPF config");
}

void handle_policy_server_signal(Engine& e, const MessageItems& items) {
  const json::Value& query = items[1];
  if (is_word(query, "reoptimization")) {
    // Only the argument all calls request_recalculation; any other argument is logged at debug and
    // ignored.
    if (is_word(items[2], "all")) {
      log_engine(e, "debug", "Received policy reoptimization request");
      request_recalculation(e);
    } else {
      log_engine(e, "debug",
                 fill("Received PolicyServerSignal with query reoptimization and unknown "
                      "argument {}",
                      {compact(items[2])}));
    }
  } else if (is_word(query, "debug")) {
    handle_debug(e, items);
  } else if (is_word(query, "init")) {
    restart(e);
  } else {
    log_engine(e, "error", fill("Received PolicyServerSignal with unknown query {}", {compact(query)}));
  }
}

}  // namespace qv
