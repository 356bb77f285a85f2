/*
 * Repeats an interrupted open; any other failure returns -1 with errno left for the caller.
 */
#include "platform/open_retrying.hpp"

#include <fcntl.h>

#include <cerrno>

namespace rz::platform {

int open_retrying(const char* path, int flags, unsigned mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace rz::platform
