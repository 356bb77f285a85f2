#pragma once
// Finding a program by name on the PATH environment variable.
//
// Only absolute PATH entries are searched: an empty or relative entry would make the result depend
// on the current directory, which is not ours to trust.
// POSIX: entries separated by ':', the first regular file of that name executable by us.
// Windows: entries separated by ';', the name with ".exe" appended when it has no extension.
#include <filesystem>
#include <optional>
#include <string_view>

namespace rz::platform {

// The absolute path of the first program called `name` on PATH, or empty when there is none.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace rz::platform
