#include "engine/handlers.h"

namespace qv {

// Not handled yet: policy and template messages are accepted and change nothing.
void handle_add_policy(Engine&, const MessageItems&) {}
void handle_del_policy(Engine&, const MessageItems&) {}
void handle_add_template(Engine&, const MessageItems&) {}
void handle_del_template(Engine&, const MessageItems&) {}

}  // namespace qv
