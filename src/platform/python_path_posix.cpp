/*
 * Walks a PATH value entry by entry, in order, and stops at the first folder that holds an
 * executable python3; the process's own PATH is fetched separately and handed to that search.
 */
#include <unistd.h>

#include <system_error>

#include "platform/python_path.hpp"

namespace rz::platform {

PythonLookup find_python_in(const std::filesystem::path& /*windows_dir*/, std::string_view path_variable) {
  PythonLookup lookup{std::nullopt, "python3 on PATH"};
  std::string_view rest = path_variable;
  while (true) {
    const auto colon = rest.find(':');
    const std::filesystem::path entry(rest.substr(0, colon));
    // A relative or empty entry would depend on the current directory.
    if (entry.is_absolute()) {
      const std::filesystem::path candidate = entry / "python3";
      std::error_code ec;
      // For a directory X_OK means it may be searched, so access() alone would accept a folder
      // called python3.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        lookup.found = PythonCommand{candidate, {}, {}};
        return lookup;
      }
    }
    if (colon == std::string_view::npos) return lookup;
    rest.remove_prefix(colon + 1);
  }
}

PythonLookup find_python() {
  const char* path = ::getenv("PATH");
  // An unset PATH becomes one empty entry, which is not absolute, so nothing is found.
  return find_python_in({}, path != nullptr ? path : "");
}

}  // namespace rz::platform
