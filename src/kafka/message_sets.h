#pragma once

#include <vector>

#include "engine/bus.h"

namespace qv {

// Splits one poll's records into one set per topic partition, the sets in the order their first
// record arrived, each set in offset order.
std::vector<MessageSet> group_by_partition(std::vector<ConsumedMessage> messages);

// The offset to store once every record of the set is handled: one past its highest offset.
// The set must not be empty.
std::int64_t next_offset(const MessageSet& set);

}  // namespace qv
