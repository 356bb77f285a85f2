/*
 * Asks the shell for the folder and copies the answer into a path before freeing the shell's
 * buffer; a failed call or an empty string gives nullopt.
 */
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folder.hpp"

namespace rz::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder = std::filesystem::path(path);
  ::CoTaskMemFree(path);  // allocated even on failure
  return folder;
}

}  // namespace rz::platform
