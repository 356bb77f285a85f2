#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace rz {

// The whole content of a regular file; empty when it is missing, not a regular file (a directory, a
// device) or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace rz
