#include "platform/files.hpp"

#include <system_error>

namespace rz::platform {

// The C++ library knows both systems' texts: strerror on POSIX, the system's messages on Windows.
std::string FileError::message() const { return std::system_category().message(os_code); }

}  // namespace rz::platform
