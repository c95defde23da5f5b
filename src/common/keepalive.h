#pragma once

// One calculation can take seconds (an explicit path of thousands of hops), and the engine's
// keepalive must still go out about once a second. The run lends each calculation what sends the
// due keepalive; the calculation installs it here for its length, and long loops below it call
// send_due_keepalive() between their steps, without knowing the engine.

#include <functional>

namespace qv {

class KeepaliveScope {
 public:
  // `send` publishes the keepalive when one is due; empty: nothing to send.
  explicit KeepaliveScope(const std::function<void()>& send);
  ~KeepaliveScope();  // the one installed before is back
  KeepaliveScope(const KeepaliveScope&) = delete;
  KeepaliveScope& operator=(const KeepaliveScope&) = delete;

 private:
  const std::function<void()>* previous_;
};

// Sends the due keepalive through the innermost scope; nothing outside one.
void send_due_keepalive();

}  // namespace qv
