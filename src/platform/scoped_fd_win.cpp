/*
 * Tells real HANDLE values from the two that mean "none", and closes them with CloseHandle for
 * ScopedFd.
 */
#include <windows.h>

#include "platform/scoped_fd.hpp"

namespace rz::platform {

bool FdTraits::is_valid(NativeHandle handle) noexcept {
  return handle != 0 && handle != reinterpret_cast<NativeHandle>(INVALID_HANDLE_VALUE);
}

bool FdTraits::free(NativeHandle handle) noexcept {
  return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
}

}  // namespace rz::platform
