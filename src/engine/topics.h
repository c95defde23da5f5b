/*
 * Names the bus topics the engine publishes on, and lists the topics it consumes and the topics it
 * produces for subscription and publication.
 */
#pragma once

#include <array>
#include <string_view>

namespace qv {

inline constexpr std::string_view kPolicyEngineSignalTopic = "PolicyEngineSignal";
inline constexpr std::string_view kUpdatePolicyTopic = "UpdatePolicy";
// Carries the withdrawal of each stale mesh policy deleted during a run.
inline constexpr std::string_view kWithdrawPolicyTopic = "WithdrawPolicy";
inline constexpr std::string_view kUpdateBandwidthTopic = "UpdateBandwidth";
// Carries each run's counts of successful and failed policies, its elapsed time and its cache
// hits.
inline constexpr std::string_view kPolicyRecalcStatsTopic = "PolicyRecalcStats";
inline constexpr std::string_view kPolicyEngineLogTopic = "PolicyEngineLog";

// Topics the engine consumes, in the order of its subscription.
inline constexpr std::array<std::string_view, 8> kConsumedTopics = {
    "AddRoute",    "DelRoute",    "AddPolicy",    "DelPolicy",
    "AddTemplate", "DelTemplate", "ConfigUpdate", "PolicyServerSignal"};

// Topics the engine publishes on.
inline constexpr std::array<std::string_view, 6> kProducedTopics = {
    kPolicyEngineSignalTopic, kUpdatePolicyTopic,      kWithdrawPolicyTopic,
    kUpdateBandwidthTopic,    kPolicyRecalcStatsTopic, kPolicyEngineLogTopic};

}  // namespace qv
