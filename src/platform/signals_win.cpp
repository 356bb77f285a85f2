#include "platform/signals.hpp"

namespace rz::platform {

// Windows has no broken-pipe signal: such a write fails with an error of its own.
void ignore_broken_pipe() {}

}  // namespace rz::platform
