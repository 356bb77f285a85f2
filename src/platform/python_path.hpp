#pragma once
// Finding the Python interpreter that runs a package's ".py" entry, the way each system's users
// install it.
//
// POSIX: "python3" on PATH (platform/program_path.hpp's rules).
// Windows: the Python launcher "py.exe" in the Windows folder (where python.org installs put it),
// run as "py.exe -3"; otherwise "python.exe" from an absolute PATH entry, skipping every entry under a
// "WindowsApps" folder (the Store's alias there opens the Store and ends with 9009). The program gets
// PYTHONUTF8=1, so that its files and pipes are UTF-8 whatever the code page.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rz::platform {

struct PythonCommand {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // before the script's path
  // Set in the program's environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct PythonLookup {
  std::optional<PythonCommand> found;
  std::string looked_for;  // what was looked for, in words for the log ("py.exe in C:\Windows, ...")
};

// The interpreter for this process's PATH and (Windows) the system's Windows folder.
PythonLookup find_python();
// The same with the Windows folder and the PATH value (UTF-8) given; POSIX ignores `windows_dir`.
PythonLookup find_python_in(const std::filesystem::path& windows_dir, std::string_view path_variable);

}  // namespace rz::platform
