#include "platform/signals.hpp"

namespace rz::platform {

// Nothing to ignore: Windows has no SIGPIPE. A write to a pipe whose reader has gone fails with
// ERROR_NO_DATA or ERROR_BROKEN_PIPE, and a send on a reset socket with WSAECONNRESET, each reported
// to the caller like any other write error.
void ignore_broken_pipe() {}

}  // namespace rz::platform
