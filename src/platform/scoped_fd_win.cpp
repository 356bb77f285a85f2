#include <windows.h>

#include "platform/scoped_fd.hpp"

namespace rz::platform {

bool FdTraits::free(NativeHandle handle) noexcept {
  return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
}

}  // namespace rz::platform
