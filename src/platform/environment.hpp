#pragma once
// Reading this process's environment as UTF-8 text.
// POSIX: getenv, the bytes as they are. Windows: the wide environment, made UTF-8; the narrow one
// (getenv) is in the ANSI code page, which cannot hold a Thai user name on most systems and holds it in
// another encoding on a Thai one.
#include <optional>
#include <string>

namespace rz::platform {

// The value of environment variable `name`, or empty when it is not set (on Windows also when it
// holds a lone surrogate, which no UTF-8 can carry).
std::optional<std::string> environment_variable(const char* name);

}  // namespace rz::platform
