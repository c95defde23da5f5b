#pragma once

// The handlers of the consumed topics. Each gets the five items of one message that passed the
// envelope checks.

#include <boost/json/array.hpp>

#include "engine/engine_state.h"

namespace qv {

// The five items of one consumed message.
using MessageItems = boost::json::array;

// route_messages.cpp
void handle_add_route(Engine& engine, const MessageItems& items);

// policy_messages.cpp
void handle_add_policy(Engine& engine, const MessageItems& items);
void handle_del_policy(Engine& engine, const MessageItems& items);
void handle_add_template(Engine& engine, const MessageItems& items);
void handle_del_template(Engine& engine, const MessageItems& items);

// control_messages.cpp
void handle_config_update(Engine& engine, const MessageItems& items);
void handle_policy_server_signal(Engine& engine, const MessageItems& items);

}  // namespace qv
