/*
 * Applies add and delete messages for policies and mesh templates to the engine state. Every
 * handler takes the name from item 3, and an add also reads the record from item 4; a message
 * whose name or record cannot be read changes nothing. An add replaces the stored record, kicking
 * a stored policy first, and a delete erases a known record. Runs are requested only when an added
 * record is active, when a replaced or deleted template was active, or when a deleted policy had
 * succeeded.
 */
#include <optional>
#include <string>

#include "bandwidth/release.h"
#include "engine/engine_loop.h"
#include "engine/handlers.h"
#include "engine/log_publisher.h"
#include "engine/messages.h"
#include "json/codec.h"
#include "mesh/mesh_template.h"

namespace qv {

namespace {

template <class T>
bool is_active(const T& record) {
  return record.valid_config && !record.shutdown;
}

// Item 3, the policy or template name; a message without one changes nothing.
std::optional<std::string> name_item(Engine& e, const MessageItems& items, std::string_view what) {
  const auto& v = items[3];
  if (!v.is_string()) {
    log_engine(e, "error", fill("Received {} message whose name is not a string", {what}));
    return std::nullopt;
  }
  return std::string(v.get_string().data(), v.get_string().size());
}

void kick_stored_policy(Engine& e, const std::string& name) {
  EngineState& s = e.state;
  // Only a stored policy that succeeded marks bandwidth as released since the last publication;
  // the kick runs in either case.
  if (auto it = s.policies.find(name); it != s.policies.end() && it->second.success) {
    s.released_since_publication = true;
  }
  log_engine(e, "debug", fill("Kicking policy {} before recalculation", {name}));
  kick_policy_before_recalculation(name, s.policies, s.topology_database, s.epe_database, e.log,
                                   policy_debug_switch(s, name));
}

}  // namespace

void handle_add_policy(Engine& e, const MessageItems& items) {
  auto name = name_item(e, items, "policy");
  if (!name) return;
  log_engine(e, "debug", fill("Received update for policy name: {}", {*name}));
  auto policy = json::read<Policy>(items[4]);
  if (!policy) {
    log_engine(e, "error",
               fill("Unable to deserealize received policy config as Policy, name {}", {*name}));
    return;
  }
  EngineState& s = e.state;
  // The kick comes before insert_or_assign below, so it still sees the old stored record rather
  // than the new one.
  if (s.policies.count(*name) != 0) kick_stored_policy(e, *name);
  if (is_active(*policy)) {
    // Checked first so the debug line is written only for a name that is not yet listed;
    // NameList::add would refuse a duplicate anyway.
    if (!s.recalculation_list.contains(*name)) {
      log_engine(e, "debug", fill("Adding policy {} to recalculation list", {*name}));
      s.recalculation_list.add(*name);
    }
    request_recalculation(e);
  } else {
    log_engine(e, "debug",
               fill("Sending policy {} with invalid config to kafka for withdrawal", {*name}));
    // The inactive policy is published with its new record for withdrawal and is still stored
    // below like an active one.
    e.bus.publish(kUpdatePolicyTopic, write_update_policy(*name, "normal", *policy));
  }
  s.policies.insert_or_assign(*name, std::move(*policy));
}

void handle_del_policy(Engine& e, const MessageItems& items) {
  auto name = name_item(e, items, "policy");
  if (!name) return;
  log_engine(e, "debug", fill("Received delete for policy name: {}", {*name}));
  EngineState& s = e.state;
  auto it = s.policies.find(*name);
  if (it == s.policies.end()) return;
  // Only a policy that succeeded is kicked and causes a run; any other policy is only erased and
  // withdrawn.
  if (it->second.success) {
    kick_stored_policy(e, *name);
    request_recalculation(e);
  }
  log_engine(e, "debug", fill("Deleting policy {}", {*name}));
  s.policies.erase(*name);
  // Every known policy deleted here gets a withdrawal, whether or not it succeeded; an unknown
  // name has already returned above without one.
  e.bus.publish(kWithdrawPolicyTopic, write_withdraw_policy(*name, "normal"));
}

void handle_add_template(Engine& e, const MessageItems& items) {
  auto name = name_item(e, items, "template");
  if (!name) return;
  log_engine(e, "debug", fill("Received update for mesh template name: {}", {*name}));
  auto mesh_template = json::read<MeshTemplate>(items[4]);
  if (!mesh_template) {
    log_engine(e, "error",
               fill("Unable to deserealize received policy config as Template, name {}", {*name}));
    return;
  }
  EngineState& s = e.state;
  auto it = s.mesh_templates.find(*name);
  // A run is asked for when either the replaced template or the new one is active; swapping one
  // inactive template for another only updates the stored record.
  if (it != s.mesh_templates.end() && is_active(it->second)) {
    request_recalculation(e, "Existing template active, scheduling policy recalculation");
  } else if (is_active(*mesh_template)) {
    request_recalculation(e);
  }
  s.mesh_templates.insert_or_assign(*name, std::move(*mesh_template));
}

void handle_del_template(Engine& e, const MessageItems& items) {
  auto name = name_item(e, items, "template");
  if (!name) return;
  log_engine(e, "debug", fill("Received delete for mesh template name: {}", {*name}));
  EngineState& s = e.state;
  auto it = s.mesh_templates.find(*name);
  if (it == s.mesh_templates.end()) return;
  if (is_active(it->second)) request_recalculation(e);
  log_engine(e, "debug", fill("Deleting mesh template {}", {*name}));
  s.mesh_templates.erase(it);
}

}  // namespace qv
