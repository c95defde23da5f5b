/*
 * Drives the config-update and policy-server-signal handlers one five-item message at a time and
 * checks the log lines, published records and engine state each leaves behind. The second item
 * picks the config kind or query. A general_config update sets the SPF timing settings, and
 * reoptimization schedules a full recalculation. A debug request edits the engine level or the
 * policy and template debug lists, and init clears state learned from the policy server. Tests
 * that loop over cases rebuild engine.state with make_engine_state, so earlier cases cannot change
 * what later cases start from.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "handler_fixture.h"
#include "json/codec.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

// Binds send to each handler so cases give only the JSON text. send clears the bus first, so
// lines() then holds only that message's output.
class ControlMessages : public test::HandlerTest {
 protected:
  void config(const std::string& items) { send(handle_config_update, items); }
  void signal(const std::string& items) { send(handle_policy_server_signal, items); }
};

// A rejected payload leaves all three settings at the fresh-state values 200, 5000 and 3.
struct GeneralConfigCase {
  const char* payload;
  bool accepted;
  i32 delay, holddown, rapid_runs;  // settings afterwards
};

TEST_F(ControlMessages, GeneralConfigFormsSetOnlyThePresentSettings) {
  // A payload is accepted in two forms. One is an object whose spf_* keys each hold an integer in
  // i32 range or null; null and unknown keys leave that setting as is. The other is an array of
  // exactly three such items. One bad field rejects the whole payload, so in the 2.5 case
  // spf_delay stays 200 although 1 was valid. Negative values pass, but 5.0, a string and
  // 2147483648 (one past the i32 maximum) are rejected.
  const GeneralConfigCase cases[] = {
      {R"({"spf_delay":50})", true, 50, 5000, 3},
      {R"({"spf_delay":null,"other":[1,"x"]})", true, 200, 5000, 3},
      {R"({"spf_delay":1,"spf_holddown":2,"spf_rapid_runs":-3})", true, 1, 2, -3},
      {R"({"spf_delay":-10})", true, -10, 5000, 3},
      {R"([null,7000,null])", true, 200, 7000, 3},
      {R"([1,2])", false, 200, 5000, 3},
      {R"([1,2,3,4])", false, 200, 5000, 3},
      {R"({"spf_rapid_runs":2.5,"spf_delay":1})", false, 200, 5000, 3},
      {R"({"spf_delay":5.0})", false, 200, 5000, 3},
      {R"({"spf_delay":2147483648})", false, 200, 5000, 3},
      {R"({"spf_delay":"5"})", false, 200, 5000, 3},
      {R"("spf_delay")", false, 200, 5000, 3},
      {R"(null)", false, 200, 5000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Accepted cases change the settings, and each later case expects to start from the defaults.
    engine.state = make_engine_state(clock);
    // The payload becomes the fourth of five items, after general_config as the second.
    config(std::string(R"([null,"general_config",null,)") + c.payload + ",null]");
    Lines expected{"debug: Received SPF config update",
                   c.accepted ? "debug: Successfully updated SPF config"
                              : "error: Unable to update SPF config"};
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(engine.state.spf_delay, c.delay);
    EXPECT_EQ(engine.state.spf_holddown, c.holddown);
    EXPECT_EQ(engine.state.spf_rapid_runs, c.rapid_runs);
    EXPECT_FALSE(engine.state.scheduled) << "settings request no run";
  }
}

TEST_F(ControlMessages, OtherConfigKindsAreIgnoredSilently) {
  // The kind must match exactly, case included, and a wrong or non-string kind is not an error:
  // none of these logs anything or changes spf_delay.
  for (const char* kind : {R"("GENERAL_CONFIG")", R"("bgp_config")", "1", "null"}) {
    config(std::string("[null,") + kind + R"(,null,{"spf_delay":1},null])");
    EXPECT_EQ(lines(), Lines{});
    EXPECT_EQ(engine.state.spf_delay, 200);
  }
}

// Only the exact string "all" as the third item schedules a full recalculation. Other text, even
// in other case, or an array holding "all", is logged at debug in its JSON form and schedules
// nothing.
TEST_F(ControlMessages, ReoptimizationOfAllRequestsARun) {
  signal(R"([null,"reoptimization","all",null,null])");
  EXPECT_EQ(lines(), (Lines{"debug: Received policy reoptimization request",
                            "debug: Scheduling policy recalculation"}));
  EXPECT_TRUE(engine.state.scheduled && engine.state.full_recalculation);

  // Clears the run just scheduled so the final check would catch one scheduled by the rejected
  // arguments.
  unschedule();
  signal(R"([null,"reoptimization","ALL",null,null])");
  EXPECT_EQ(lines(), (Lines{"debug: Received PolicyServerSignal with query reoptimization and "
                            "unknown argument \"ALL\""}));
  signal(R"([null,"reoptimization",["all"],null,null])");
  EXPECT_EQ(lines(), (Lines{"debug: Received PolicyServerSignal with query reoptimization and "
                            "unknown argument [\"all\"]"}));
  EXPECT_FALSE(engine.state.scheduled);
}

TEST_F(ControlMessages, UnknownQueriesAndComponentsAreRejected) {
  // The items are the operation, the query, the component and the name. A non-string query is
  // echoed as JSON: 7 stays 7, but 1E2 prints as 100.0. upd, ADD and null are each rejected as the
  // debug operation.
  struct Case {
    const char* items;
    const char* line;
  } cases[] = {
      {R"(["add","restart","all",null,null])",
       "error: Received PolicyServerSignal with unknown query \"restart\""},
      {R"(["add",7,"all",null,null])", "error: Received PolicyServerSignal with unknown query 7"},
      {R"(["add",1.5,"all",null,null])",
       "error: Received PolicyServerSignal with unknown query 1.5"},
      {R"(["add",1E2,"all",null,null])",
       "error: Received PolicyServerSignal with unknown query 100.0"},
      {R"(["add","debug","router","p1",null])",
       "error: Received debug request for invalid component \"router\""},
      {R"(["upd","debug","engine",null,null])",
       "error: Received debug request for policy engine with invalid argument \"upd\""},
      {R"([null,"debug","policy","p1",null])",
       "error: Received debug request for policy with invalid argument null"},
      {R"(["ADD","debug","template","t1",null])",
       "error: Received debug request for template with invalid argument \"ADD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    signal(c.items);
    EXPECT_EQ(lines(), Lines{c.line});
    // A rejected request must not add to either debug list.
    EXPECT_TRUE(engine.state.debug_policies.empty() && engine.state.debug_templates.empty());
  }
}

TEST_F(ControlMessages, EngineDebugSwitchesTheRunTimeLevel) {
  // del on engine lowers the run-time level so later debug lines are dropped. The change is logged
  // at warn, so that line still passes.
  signal(R"(["del","debug","engine",null,null])");
  EXPECT_EQ(lines(), Lines{"warn: Disabled debug for policy engine"});
  // This publishes nothing, so the log still holds only the warn line from the signal.
  log_engine(engine, "debug", "hidden");
  EXPECT_EQ(lines(), Lines{"warn: Disabled debug for policy engine"});

  signal(R"(["add","debug","engine",null,null])");
  EXPECT_EQ(lines(), Lines{"warn: Enabled debug for policy engine"});
  log_engine(engine, "debug", "shown");
  EXPECT_EQ(lines().back(), "debug: shown");
}

TEST_F(ControlMessages, PolicyAndTemplateDebugListsAndFlags) {
  // Runs one sequence on the policy list, then on the template list, each time on fresh state, and
  // checks the other list stays empty.
  for (bool templates : {false, true}) {
    SCOPED_TRACE(templates ? "template" : "policy");
    engine.state = make_engine_state(clock);
    std::string what = templates ? "template" : "policy";
    std::string plural = templates ? "templates" : "policies";
    // The name is passed as raw JSON, so it can be a plain string, a string containing quotes, or
    // a non-string.
    auto items = [&](const char* op, const std::string& name_json) {
      return std::string("[\"") + op + R"(","debug",")" + what + "\"," + name_json + ",null]";
    };
    // The steps share one state. A repeated add keeps one entry, and a name wrapped in quotes is
    // stored without them. A non-string name becomes the empty string, and "*" sets the all flag
    // without touching the list. Deleting an unknown name only logs, and deleting the quoted "*"
    // clears the flag and empties the list.
    struct Step {
      std::string items;
      std::string line;
      std::vector<std::string> names;
      bool all;
    } steps[] = {
        {items("add", R"("p1")"), "warn: Enabled debug for " + what + " p1", {"p1"}, false},
        {items("add", R"("p1")"), "warn: Enabled debug for " + what + " p1", {"p1"}, false},
        {items("add", R"("\"p2\"")"), "warn: Enabled debug for " + what + " p2", {"p1", "p2"},
         false},
        {items("add", "5"), "warn: Enabled debug for " + what + " ", {"p1", "p2", ""}, false},
        {items("del", R"("")"), "warn: Disabled debug for " + what + " ", {"p1", "p2"}, false},
        {items("add", R"("*")"), "warn: Enabled debug for all " + plural, {"p1", "p2"}, true},
        {items("del", R"("p9")"), "warn: Disabled debug for " + what + " p9", {"p1", "p2"}, true},
        {items("del", R"("p1")"), "warn: Disabled debug for " + what + " p1", {"p2"}, true},
        {items("del", R"("\"*\"")"), "warn: Disabled debug for all " + plural, {}, false},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.items);
      signal(step.items);
      EXPECT_EQ(lines(), Lines{step.line});
      const EngineState& s = engine.state;
      EXPECT_EQ((templates ? s.debug_templates : s.debug_policies).names(), step.names);
      EXPECT_EQ(templates ? s.debug_all_templates : s.debug_all_policies, step.all);
      EXPECT_TRUE((templates ? s.debug_policies : s.debug_templates).empty());
      EXPECT_FALSE(s.scheduled);
    }
  }
}

// init clears policies, topologies, EPE links, caches, disjoint groups and result lists, and
// restores the SPF defaults. It keeps the mesh templates and policies, the assigned indexes, the
// debug lists and flags, the run number and both timestamps.
TEST_F(ControlMessages, InitClearsWhatThePolicyServerToldAndKeepsTheRest) {
  EngineState& s = engine.state;
  s.policies["p"] = Policy{};
  s.mesh_policies.insert("m");
  s.mesh_templates["t"] = MeshTemplate{};
  // The index must exist before init so that removing it afterwards shows init kept it.
  ASSERT_TRUE(s.policy_id_manager.get_policy_index("m").has_value());
  s.topology_database[1] = Topology{};
  s.epe_database.ls_links["r"] = {};
  s.epe_database.lu_links["r"] = {};
  s.epe_database.configured_egress_nodes["r"] = {};
  s.multi_topology_nodes["r"] = {1};
  s.sampled_policies["r"] = {};
  s.spf_cache[1]["n"] = SpfCache{};
  s.spf_cache_hits = 9;
  s.disjoint_groups[1][1] = {};
  s.mesh_disjoint_groups[1][1] = {};
  s.recalculation_list.add("p");
  s.successful_list = {"p"};
  s.failed_list = {"p"};
  s.debug_policies.add("p");
  s.debug_all_templates = true;
  s.scheduled = s.full_recalculation = true;
  s.rapid_run_counter = 4;
  s.run_number = 12;
  s.spf_delay = 1;
  s.spf_holddown = 2;
  s.spf_rapid_runs = 3;
  s.scheduled_time = 111;
  s.last_calculation_time = 222;

  ::testing::internal::CaptureStdout();
  // init writes its line to stdout as well as publishing it at info.
  signal(R"([null,"init",null,null,null])");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Quovane restarted, resetting settings and clearing policies and topologies\n");
  EXPECT_EQ(lines(),
            Lines{"info: Quovane restarted, resetting settings and clearing policies and topologies"});
  EXPECT_EQ(published(), Lines{}) << "no withdrawals";

  EXPECT_TRUE(s.policies.empty() && s.topology_database.empty() && s.multi_topology_nodes.empty() &&
              s.sampled_policies.empty() && s.spf_cache.empty() && s.disjoint_groups.empty() &&
              s.mesh_disjoint_groups.empty() && s.recalculation_list.empty() &&
              s.successful_list.empty() && s.failed_list.empty());
  EXPECT_TRUE(s.epe_database.ls_links.empty() && s.epe_database.lu_links.empty() &&
              s.epe_database.configured_egress_nodes.empty());
  EXPECT_EQ(s.spf_cache_hits, 0);
  EXPECT_EQ(s.rapid_run_counter, 0);
  EXPECT_EQ(s.spf_delay, 200);
  EXPECT_EQ(s.spf_holddown, 5000);
  EXPECT_EQ(s.spf_rapid_runs, 3);
  EXPECT_FALSE(s.scheduled || s.full_recalculation);

  EXPECT_EQ(s.mesh_templates.count("t"), 1u);
  EXPECT_EQ(s.mesh_policies.count("m"), 1u);
  EXPECT_TRUE(s.policy_id_manager.remove_policy_id("m")) << "assigned indexes are kept";
  EXPECT_EQ(s.debug_policies.names(), std::vector<std::string>{"p"});
  EXPECT_TRUE(s.debug_all_templates);
  EXPECT_EQ(s.run_number, 12);
  EXPECT_EQ(s.scheduled_time, 111u);
  EXPECT_EQ(s.last_calculation_time, 222u);

  // The run-time level stays: debug lines still pass.
  log_engine(engine, "debug", "still debugging");
  EXPECT_EQ(lines().back(), "debug: still debugging");
}

}  // namespace
}  // namespace qv
