#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/private_dir.hpp"

namespace rz::platform {
namespace {

// Whether the folder's owner is the user this process runs as.
std::optional<bool> owned_by_us(const std::filesystem::path& dir) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::unique_ptr<void, decltype(&::LocalFree)> free_descriptor(descriptor, &::LocalFree);
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  // A folder made by an elevated process of the same user is owned by the Administrators group;
  // that is still this user's folder.
  return ::EqualSid(owner, user->User.Sid) != FALSE ||
         ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != FALSE;
}

}  // namespace

PrivateDirOutcome make_private_directory(const std::filesystem::path& dir) {
  // A folder under the user's profile inherits an access list for that user alone.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return PrivateDirOutcome::kFailed;
  const std::optional<bool> ours = owned_by_us(dir);
  if (!ours) return PrivateDirOutcome::kFailed;
  return *ours ? PrivateDirOutcome::kReady : PrivateDirOutcome::kNotOurs;
}

void make_new_files_private() {
  // Nothing to do: new files take the access list of their folder.
}

}  // namespace rz::platform
