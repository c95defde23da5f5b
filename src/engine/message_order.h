#pragma once

#include <vector>

#include "engine/bus.h"

namespace qv {

// The records of one poll in the order they were produced: by record timestamp, then by the
// subscription's topic order, partition and offset. An add and a delete of one name that reach
// the engine in one poll on two topics are so handled as they were sent, and the last one wins.
std::vector<const ConsumedMessage*> production_order(const std::vector<MessageSet>& sets);

}  // namespace qv
