#include "platform/long_path.hpp"

namespace rz::platform {

// POSIX has no path form of its own for long paths: PATH_MAX bounds only what one call takes.
std::filesystem::path system_path(const std::filesystem::path& path) { return path; }

std::filesystem::path working_folder_path(const std::filesystem::path& path) { return path; }

}  // namespace rz::platform
