#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/program_path.hpp"

namespace rz::platform {

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  const char* path_variable = std::getenv("PATH");
  if (path_variable == nullptr || name.empty() || name.find('/') != std::string_view::npos) return {};
  std::string_view rest(path_variable);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / std::string(name);
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace rz::platform
