#include "engine/handlers.h"

namespace qv {

// Not handled yet: configuration updates and policy-server signals change nothing.
void handle_config_update(Engine&, const MessageItems&) {}
void handle_policy_server_signal(Engine&, const MessageItems&) {}

}  // namespace qv
