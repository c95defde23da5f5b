/*
 * Maps an exact topic name to its handler by a linear scan of a fixed table; a name not in the
 * table, such as DelRoute, yields null and its message is dropped.
 */
#include "engine/dispatch.h"

#include <utility>

namespace qv {

TopicHandler find_topic_handler(std::string_view topic) {
  static constexpr std::pair<std::string_view, TopicHandler> kHandlers[] = {
      {"AddRoute", handle_add_route},
      {"AddPolicy", handle_add_policy},
      {"DelPolicy", handle_del_policy},
      {"AddTemplate", handle_add_template},
      {"DelTemplate", handle_del_template},
      {"ConfigUpdate", handle_config_update},
      {"PolicyServerSignal", handle_policy_server_signal},
  };
  for (const auto& [name, handler] : kHandlers) {
    if (name == topic) return handler;
  }
  return nullptr;
}

}  // namespace qv
