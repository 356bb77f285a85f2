#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/private_dir.hpp"

namespace rz::platform {
namespace {

// The SID of the user this process runs as, in a buffer of its own.
std::optional<std::vector<unsigned char>> current_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return std::nullopt;
  return buffer;
}

PSID sid_of(std::vector<unsigned char>& token_user) {
  return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

// Whether the folder's owner is this user.
bool owned_by(PSID owner, PSID user) {
  // A folder made by an elevated process of the same user is owned by the Administrators group;
  // that is still this user's folder.
  return ::EqualSid(owner, user) != FALSE || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != FALSE;
}

// Full access for `user` alone, handed down to every file and folder inside.
constexpr DWORD kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The access list already is the private one: not inherited from the parent, one entry, ours.
bool is_private_list(const SECURITY_DESCRIPTOR_CONTROL control, PACL dacl, PSID user) {
  if ((control & SE_DACL_PROTECTED) == 0 || dacl == nullptr || dacl->AceCount != 1) return false;
  void* entry = nullptr;
  if (!::GetAce(dacl, 0, &entry)) return false;
  const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
  return ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
         (ace->Header.AceFlags & kInherited) == kInherited &&
         (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
         ::EqualSid(const_cast<DWORD*>(&ace->SidStart), user) != FALSE;
}

// Replaces the folder's access list with the private one. The change reaches what the folder holds
// already: without traverse checking, a file inside keeps whatever list it had otherwise.
bool set_private_list(const std::filesystem::path& dir, PSID user) {
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_ALL_ACCESS;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(user);
  PACL list = nullptr;
  if (::SetEntriesInAclW(1, &access, nullptr, &list) != ERROR_SUCCESS) return false;
  const std::unique_ptr<void, decltype(&::LocalFree)> free_list(list, &::LocalFree);
  std::wstring name = dir.wstring();
  return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, list, nullptr) == ERROR_SUCCESS;
}

}  // namespace

PrivateDirOutcome make_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return PrivateDirOutcome::kFailed;
  auto user = current_user();
  if (!user) return PrivateDirOutcome::kFailed;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return PrivateDirOutcome::kFailed;
  }
  const std::unique_ptr<void, decltype(&::LocalFree)> free_descriptor(descriptor, &::LocalFree);
  if (!owned_by(owner, sid_of(*user))) return PrivateDirOutcome::kNotOurs;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return PrivateDirOutcome::kFailed;
  // A folder outside the user's profile (another drive, a shared one) inherits a list that lets other
  // users in: it is replaced, once, by one for this user alone.
  if (!is_private_list(control, dacl, sid_of(*user)) && !set_private_list(dir, sid_of(*user))) {
    return PrivateDirOutcome::kFailed;
  }
  return PrivateDirOutcome::kReady;
}

void make_new_files_private() {
  // Nothing to do: new files take the access list of their folder, which make_private_directory set.
}

}  // namespace rz::platform
