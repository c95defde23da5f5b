#include "engine/handlers.h"

namespace qv {

// Not handled yet: route messages are accepted and change nothing.
void handle_add_route(Engine&, const MessageItems&) {}

}  // namespace qv
