/*
 * Drives the add and delete handlers for policies and mesh templates with JSON arrays whose fourth
 * item is the name and fifth the record. It then checks the log lines, the published records and
 * the engine state: stored policies and templates, the recalculation list and the scheduled flag.
 * A policy or template counts as active when its config is valid and it is not shut down. Active
 * policies wait for the recalculation run, while an inactive policy is published at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/messages.h"
#include "handler_fixture.h"
#include "json/codec.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

Policy make_policy(bool valid, bool shutdown) {
  Policy p;
  p.valid_config = valid;
  p.shutdown = shutdown;
  return p;
}

MeshTemplate make_template(bool valid, bool shutdown) {
  MeshTemplate t;
  t.valid_config = valid;
  t.shutdown = shutdown;
  return t;
}

class PolicyMessages : public test::HandlerTest {
 protected:
  void add_policy(const std::string& name, const Policy& p) {
    // The first three items are null in every message sent here; the name is placed between quotes
    // as it stands.
    send(handle_add_policy, R"([null,null,null,")" + name + "\"," + json::to_json(p) + "]");
  }
  void del_policy(const std::string& name) {
    send(handle_del_policy, R"([null,null,null,")" + name + "\",null]");
  }
  void add_template(const std::string& name, const MeshTemplate& t) {
    send(handle_add_template, R"([null,null,null,")" + name + "\"," + json::to_json(t) + "]");
  }
  void del_template(const std::string& name) {
    send(handle_del_template, R"([null,null,null,")" + name + "\",null]");
  }
};

TEST_F(PolicyMessages, AnActivePolicyIsListedStoredAndScheduled) {
  Policy p = make_policy(true, false);
  p.color = 7;
  add_policy("p1", p);
  // An active policy is stored and listed, and the first one also schedules a full recalculation;
  // nothing is published until that run.
  EXPECT_EQ(lines(), (Lines{"debug: Received update for policy name: p1",
                            "debug: Adding policy p1 to recalculation list",
                            "debug: Scheduling policy recalculation"}));
  EXPECT_EQ(published(), Lines{});
  EXPECT_EQ(engine.state.policies.at("p1"), p);
  EXPECT_EQ(engine.state.recalculation_list.names(), std::vector<std::string>{"p1"});
  EXPECT_TRUE(engine.state.scheduled && engine.state.full_recalculation);

  // Again: the stored one is released first, the name is listed once, the run stays scheduled.
  p.color = 8;
  // A second update for a listed name logs the kick of the stored policy instead of listing it
  // again. No new scheduling line appears because a run is already scheduled.
  add_policy("p1", p);
  EXPECT_EQ(lines(), (Lines{"debug: Received update for policy name: p1",
                            "debug: Kicking policy p1 before recalculation"}));
  EXPECT_EQ(engine.state.policies.at("p1").color, 8);
  EXPECT_EQ(engine.state.recalculation_list.names(), std::vector<std::string>{"p1"});
}

TEST_F(PolicyMessages, AnInactivePolicyIsPublishedAtOnceAsNormal) {
  // An invalid config and a shutdown each make the policy inactive.
  for (Policy p : {make_policy(false, false), make_policy(true, true)}) {
    p.mesh_template_name = "t1";  // still "normal" when sent at once
    // State is rebuilt for each case so that one case's stored policy and flags do not carry into
    // the next.
    engine.state = make_engine_state(clock);
    add_policy("p1", p);
    EXPECT_EQ(lines(),
              (Lines{"debug: Received update for policy name: p1",
                     "debug: Sending policy p1 with invalid config to kafka for withdrawal"}));
    // The record uses "normal" although policy_kind would give "mesh" for this policy.
    EXPECT_EQ(published(), Lines{"UpdatePolicy " + write_update_policy("p1", "normal", p)});
    EXPECT_EQ(engine.state.policies.at("p1"), p);
    EXPECT_TRUE(engine.state.recalculation_list.empty());
    EXPECT_FALSE(engine.state.scheduled);
  }
}

TEST_F(PolicyMessages, AnUnreadablePolicyChangesNothing) {
  Policy stored = make_policy(true, false);
  stored.success = true;
  engine.state.policies["p1"] = stored;
  // A record holding only valid_config cannot be read as a Policy; the stored one stays and
  // nothing is scheduled.
  send(handle_add_policy, R"([null,null,null,"p1",{"valid_config":true}])");
  EXPECT_EQ(lines(),
            (Lines{"debug: Received update for policy name: p1",
                   "error: Unable to deserealize received policy config as Policy, name p1"}));
  EXPECT_EQ(engine.state.policies.at("p1"), stored);
  EXPECT_FALSE(engine.state.scheduled);

  // A number or null in the name slot is refused by all four handlers, each logging with its own
  // policy or template wording.
  for (const char* items : {R"([null,null,null,5,{}])", R"([null,null,null,null,null])"}) {
    send(handle_add_policy, items);
    EXPECT_EQ(lines(), Lines{"error: Received policy message whose name is not a string"});
    send(handle_del_policy, items);
    EXPECT_EQ(lines(), Lines{"error: Received policy message whose name is not a string"});
    send(handle_add_template, items);
    EXPECT_EQ(lines(), Lines{"error: Received template message whose name is not a string"});
    send(handle_del_template, items);
    EXPECT_EQ(lines(), Lines{"error: Received template message whose name is not a string"});
  }
  // The refused messages added nothing, so only p1 is stored.
  EXPECT_EQ(engine.state.policies.size(), 1u);
}

TEST_F(PolicyMessages, DeletingAPolicy) {
  // A stored successful policy is kicked, scheduled and deleted; a stored failed one is only
  // deleted; an absent one only logs its receipt. Any stored one is also withdrawn.
  struct Case {
    bool stored;
    bool success;
    Lines lines;
    bool requested;
  } cases[] = {
      {true,
       true,
       {"debug: Received delete for policy name: p1",
        "debug: Kicking policy p1 before recalculation", "debug: Scheduling policy recalculation",
        "debug: Deleting policy p1"},
       true},
      {true,
       false,
       {"debug: Received delete for policy name: p1", "debug: Deleting policy p1"},
       false},
      {false, false, {"debug: Received delete for policy name: p1"}, false},
  };
  for (const auto& c : cases) {
    engine.state = make_engine_state(clock);
    if (c.stored) {
      Policy p = make_policy(true, false);
      p.success = c.success;
      p.mesh_template_name = "t1";  // withdrawn as "normal" all the same
      engine.state.policies["p1"] = p;
    }
    // The name is listed beforehand, and every case leaves it listed, so deletion alone does not
    // clear the list.
    engine.state.recalculation_list.add("p1");
    del_policy("p1");
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(engine.state.scheduled, c.requested);
    EXPECT_TRUE(engine.state.policies.empty());
    // The withdrawal uses "normal" even though the stored policy names a template.
    EXPECT_EQ(published(), c.stored ? Lines{R"(WithdrawPolicy ["p1","normal",{}])"} : Lines{});
    EXPECT_TRUE(engine.state.recalculation_list.contains("p1")) << "the run drops it";
  }
}

TEST_F(PolicyMessages, AddingATemplateSchedulesWhenTheOldOrTheNewOneIsActive) {
  // A run is scheduled when the incoming template is active or the stored one was, and a stored
  // active template gets its own line. When both are inactive, or none is stored and the incoming
  // one is inactive, nothing is scheduled.
  enum Stored { kNone, kActive, kInactive };
  struct Case {
    Stored stored;
    MeshTemplate incoming;
    const char* line;  // the scheduling line, or null when nothing is requested
  } cases[] = {
      {kNone, make_template(true, false), "debug: Scheduling policy recalculation"},
      {kNone, make_template(false, false), nullptr},
      {kNone, make_template(true, true), nullptr},
      {kInactive, make_template(true, false), "debug: Scheduling policy recalculation"},
      {kInactive, make_template(true, true), nullptr},
      {kActive, make_template(false, false),
       "debug: Existing template active, scheduling policy recalculation"},
      {kActive, make_template(true, false),
       "debug: Existing template active, scheduling policy recalculation"},
  };
  for (const auto& c : cases) {
    engine.state = make_engine_state(clock);
    if (c.stored != kNone)
      engine.state.mesh_templates["t1"] = make_template(true, c.stored == kInactive);
    add_template("t1", c.incoming);
    Lines expected{"debug: Received update for mesh template name: t1"};
    if (c.line) expected.push_back(c.line);
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(engine.state.scheduled, c.line != nullptr);
    // The incoming template replaces the stored one in every case, active or not.
    EXPECT_EQ(engine.state.mesh_templates.at("t1"), c.incoming);
  }

  // With a run already scheduled neither line appears.
  add_template("t1", make_template(true, false));
  // The last case left a run scheduled, so this active template logs no scheduling line.
  EXPECT_EQ(lines(), Lines{"debug: Received update for mesh template name: t1"});

  // An unreadable template is logged and the stored one is kept unchanged.
  send(handle_add_template, R"([null,null,null,"t1",{"valid_config":true}])");
  EXPECT_EQ(lines().back(),
            "error: Unable to deserealize received policy config as Template, name t1");
  EXPECT_EQ(engine.state.mesh_templates.at("t1"), make_template(true, false));
}

TEST_F(PolicyMessages, DeletingATemplateSchedulesOnlyForAnActiveOne) {
  engine.state.mesh_templates["on"] = make_template(true, false);
  engine.state.mesh_templates["off"] = make_template(true, true);
  Policy generated = make_policy(true, false);
  generated.mesh_template_name = "on";
  // This generated policy refers to template "on".
  engine.state.policies["h1_e2_c1"] = generated;

  // "off" is shut down, so deleting it schedules nothing.
  del_template("off");
  EXPECT_EQ(lines(), (Lines{"debug: Received delete for mesh template name: off",
                            "debug: Deleting mesh template off"}));
  EXPECT_FALSE(engine.state.scheduled);

  del_template("on");
  EXPECT_EQ(lines(),
            (Lines{"debug: Received delete for mesh template name: on",
                   "debug: Scheduling policy recalculation", "debug: Deleting mesh template on"}));
  EXPECT_TRUE(engine.state.mesh_templates.empty());
  // Deleting the active template schedules a run but leaves its generated policy stored and
  // publishes nothing yet.
  EXPECT_EQ(engine.state.policies.count("h1_e2_c1"), 1u) << "the next run withdraws it";
  EXPECT_EQ(published(), Lines{});

  // Deleting an absent template logs only its receipt.
  del_template("on");
  EXPECT_EQ(lines(), Lines{"debug: Received delete for mesh template name: on"});
}

}  // namespace
}  // namespace qv
