#include <windows.h>

#include <string>
#include <system_error>

#include "platform/program_path.hpp"

namespace rz::platform {

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return {};
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"PATH", value.data(), size);
  if (length == 0 || length >= size) return {};
  value.resize(length);

  std::filesystem::path file = std::filesystem::path(std::u8string(name.begin(), name.end()));
  if (!file.has_extension()) file += L".exe";
  std::wstring_view rest(value);
  while (true) {
    const auto semicolon = rest.find(L';');
    const std::filesystem::path entry(rest.substr(0, semicolon));
    // Absolute means with a drive or a server: "\dir" and "C:dir" depend on the current drive or
    // directory.
    if (entry.is_absolute()) {
      const std::filesystem::path candidate = entry / file;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    if (semicolon == std::wstring_view::npos) return {};
    rest.remove_prefix(semicolon + 1);
  }
}

}  // namespace rz::platform
