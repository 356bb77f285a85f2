#include "platform/files.hpp"

#include "platform/error_text.hpp"

namespace rz::platform {

std::string FileError::message() const { return error_text(os_code); }

}  // namespace rz::platform
