#include <unistd.h>

#include <cerrno>

#include "platform/scoped_fd.hpp"

namespace rz::platform {

bool FdTraits::is_valid(NativeHandle handle) noexcept { return handle >= 0; }

// close(2) must not be retried on EINTR on Linux: the descriptor is gone either way.
bool FdTraits::free(NativeHandle handle) noexcept {
  return ::close(static_cast<int>(handle)) == 0 || errno == EINTR;
}

}  // namespace rz::platform
