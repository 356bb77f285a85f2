#pragma once
// The system's text for an error number, for the detail of a failure.
//
// POSIX: strerror_r, since strerror may hand every thread the same buffer.
// Windows: the system's message for a GetLastError value.
#include <string>

namespace rz::platform {

// The text for `code` (an errno value on POSIX, a GetLastError value on Windows); never empty.
std::string error_text(int code);

}  // namespace rz::platform
