#pragma once

// The scheduling settings carried by a "general_config" configuration update.

#include <optional>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

// A present field replaces the engine's setting of the same name; values are not validated.
struct GeneralConfig {
  std::optional<i32> spf_delay;       // ms from the first request to a rapid run
  std::optional<i32> spf_holddown;    // ms from the first request to a slow run
  std::optional<i32> spf_rapid_runs;  // runs stay rapid while the counter is at most this
  bool operator==(const GeneralConfig&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::GeneralConfig, QV_F(spf_delay), QV_F(spf_holddown), QV_F(spf_rapid_runs));
