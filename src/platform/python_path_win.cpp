/*
 * Chooses the command that runs a Python script: the launcher in the Windows folder comes first,
 * then the first acceptable python.exe in PATH order. One function collects the folder and the
 * PATH value from the system and passes an empty value on when a call fails; the other searches
 * only what it is given. The log text is set before any file is tested, so a failed search carries
 * it too.
 */
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <system_error>

#include "platform/python_path.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// True when a folder of `entry` is called "WindowsApps" (in any case).
bool under_windows_apps(const std::filesystem::path& entry) {
  return std::any_of(entry.begin(), entry.end(), [](const std::filesystem::path& part) {
    const std::wstring name = part.wstring();
    constexpr std::wstring_view kStoreFolder = L"windowsapps";
    // The sizes must be compared first: this form of std::equal takes its length from `name` and
    // would read past the end of kStoreFolder for a longer one.
    return name.size() == kStoreFolder.size() &&
           std::equal(name.begin(), name.end(), kStoreFolder.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == b; });
  });
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

PythonLookup find_python_in(const std::filesystem::path& windows_dir, std::string_view path_variable) {
  const std::vector<std::pair<std::string, std::string>> utf8_mode{{"PYTHONUTF8", "1"}};
  const std::filesystem::path launcher = windows_dir / L"py.exe";
  PythonLookup lookup;
  if (windows_dir.is_absolute()) lookup.looked_for = utf8(launcher) + ", then ";
  lookup.looked_for += "python.exe on PATH (not under WindowsApps)";
  // With an empty folder `launcher` is just "py.exe", which would be looked up in the current
  // directory.
  if (windows_dir.is_absolute() && is_file(launcher)) {
    lookup.found = PythonCommand{launcher, {"-3"}, utf8_mode};
    return lookup;
  }
  const std::wstring value = widen(path_variable);
  std::wstring_view rest(value);
  while (true) {
    const auto semicolon = rest.find(L';');
    const std::filesystem::path entry(rest.substr(0, semicolon));
    // Absolute means with a drive or a server: "\dir" and "C:dir" depend on the current drive or
    // directory.
    if (entry.is_absolute() && !under_windows_apps(entry) && is_file(entry / L"python.exe")) {
      lookup.found = PythonCommand{entry / L"python.exe", {}, utf8_mode};
      return lookup;
    }
    // Tested after the entry, because the last one has no semicolon behind it.
    if (semicolon == std::wstring_view::npos) return lookup;
    rest.remove_prefix(semicolon + 1);
  }
}

PythonLookup find_python() {
  std::wstring windows(MAX_PATH, L'\0');
  const UINT length = ::GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
  // On success the length leaves out the terminating null. A failure gives 0 and a buffer that is
  // too small gives the size needed, so both end as an empty path.
  windows.resize(length < windows.size() ? length : 0);
  std::wstring path;
  if (const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0); size != 0) {
    path.resize(size);
    const DWORD got = ::GetEnvironmentVariableW(L"PATH", path.data(), size);
    // The first call counts the terminating null, the second does not: for "C:\a" `size` is 5 and
    // `got` is 4. If PATH grew in between, `got` is not below `size` and the value is dropped.
    path.resize(got < size ? got : 0);
  }
  return find_python_in(std::filesystem::path(windows), narrow(path));
}

}  // namespace rz::platform
