#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/long_path.hpp"

namespace rz::platform {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kNtPrefix = L"\\??\\";
// A working folder's limit: MAX_PATH less the terminating null and the trailing separator the
// system adds.
constexpr std::size_t kWorkingFolderLimit = 258;

// `rest` split on "\", empty and "." names dropped and ".." taking off the name before it (never
// one of the first `kept` names, the root's); joined again with "\".
std::wstring resolved(std::wstring_view rest, std::size_t kept) {
  std::vector<std::wstring_view> names;
  std::size_t at = 0;
  while (at <= rest.size()) {
    const std::size_t end = std::min(rest.find(L'\\', at), rest.size());
    const std::wstring_view name = rest.substr(at, end - at);
    if (name == L"..") {
      if (names.size() > kept) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  std::wstring out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += L'\\';
    out += names[i];
  }
  return out;
}

}  // namespace

std::filesystem::path system_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  const std::wstring_view view(text);
  if (view.starts_with(kLongPrefix) || view.starts_with(kDevicePrefix) || view.starts_with(kNtPrefix))
    return path;
  if (view.size() >= 3 && std::iswalpha(view[0]) && view[1] == L':' && view[2] == L'\\') {
    return std::wstring(kLongPrefix) + text.substr(0, 2) + L'\\' + resolved(view.substr(3), 0);
  }
  if (view.starts_with(L"\\\\") && view.size() > 2) {
    // The server and the share are the root: ".." does not climb above them.
    return std::wstring(kLongUncPrefix) + resolved(view.substr(2), 2);
  }
  return path;
}

std::filesystem::path working_folder_path(const std::filesystem::path& path) {
  const std::wstring long_form = system_path(path).native();
  const std::wstring_view view(long_form);
  std::wstring plain;
  if (view.starts_with(kLongUncPrefix)) {
    plain = L"\\\\" + std::wstring(view.substr(kLongUncPrefix.size()));
  } else if (view.starts_with(kLongPrefix)) {
    plain = std::wstring(view.substr(kLongPrefix.size()));
  } else {
    return path;  // relative, or a device path
  }
  return plain.size() < kWorkingFolderLimit ? std::filesystem::path(plain) : std::filesystem::path(long_form);
}

}  // namespace rz::platform
