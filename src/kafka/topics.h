#pragma once

#include <string_view>

#include "engine/topics.h"

namespace qv {

// The broker the engine talks to, and the engine's consumer group.
inline constexpr std::string_view kBrokerAddress = "localhost:42069";
inline constexpr std::string_view kConsumerGroup = "qv_policy_engine";

}  // namespace qv
