#pragma once

#include <string_view>

#include "engine/handlers.h"

namespace qv {

using TopicHandler = void (*)(Engine&, const MessageItems&);

// The handler of a consumed topic (exact name), or null for a topic whose messages are dropped
// (DelRoute: route deletions come on AddRoute).
TopicHandler find_topic_handler(std::string_view topic);

}  // namespace qv
