#pragma once

#include "engine/engine_state.h"

namespace qv {

// The last step of a pass: the policies of the successful list, then of the failed list, on
// UpdatePolicy (both lists are emptied), and when either list held a name the whole bandwidth
// state on UpdateBandwidth, every IGP form before the egress-peer forms. A run that released
// bandwidth but calculated no policy publishes the node lists that changed since they were last
// published.
void publish_results(Engine& engine);

}  // namespace qv
