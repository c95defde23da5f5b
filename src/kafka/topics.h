#pragma once

#include <array>
#include <string_view>

namespace qv {

// Topics the engine consumes, in the order of its subscription.
inline constexpr std::array<std::string_view, 8> kConsumedTopics = {
    "AddRoute",    "DelRoute",    "AddPolicy",    "DelPolicy",
    "AddTemplate", "DelTemplate", "ConfigUpdate", "PolicyServerSignal"};

// Topics the engine publishes on.
inline constexpr std::array<std::string_view, 6> kProducedTopics = {
    "PolicyEngineSignal", "UpdatePolicy",      "WithdrawPolicy",
    "UpdateBandwidth",    "PolicyRecalcStats", "PolicyEngineLog"};

// The broker the engine talks to, and the engine's consumer group.
inline constexpr std::string_view kBrokerAddress = "localhost:42069";
inline constexpr std::string_view kConsumerGroup = "qv_policy_engine";

}  // namespace qv
