#include "platform/signals.hpp"

#include <signal.h>

namespace rz::platform {

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  // Cannot fail for a valid signal number and handler.
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace rz::platform
