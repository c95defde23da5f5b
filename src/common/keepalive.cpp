#include "common/keepalive.h"

namespace qv {

namespace {

// One thread runs every calculation.
const std::function<void()>* installed = nullptr;

}  // namespace

KeepaliveScope::KeepaliveScope(const std::function<void()>& send) : previous_(installed) {
  installed = send ? &send : nullptr;
}

KeepaliveScope::~KeepaliveScope() { installed = previous_; }

void send_due_keepalive() {
  if (installed) (*installed)();
}

}  // namespace qv
