#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folder.hpp"
#include "platform/long_path.hpp"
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

// The list of the launcher's folders, as Windows gives the profile's own folders: full access for
// SYSTEM, the Administrators and the user, handed down to every file and folder inside, and
// protected from what the parent would hand down (a folder under a shared one would let others in).
std::wstring private_list_text(const std::wstring& user) {
  return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + L")";
}

std::optional<std::wstring> sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

using Descriptor = std::unique_ptr<void, decltype(&::LocalFree)>;

Descriptor descriptor_of(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    descriptor = nullptr;
  }
  return Descriptor(descriptor, &::LocalFree);
}

// The access list of a descriptor in SDDL; empty when it cannot be written out.
std::wstring list_text_of(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"";
  }
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

bool is_folder(const std::filesystem::path& dir) {
  const DWORD attributes = ::GetFileAttributesW(system_path(dir).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes the missing folders down to `dir`, each with the private list from the start (no moment in
// which a new folder has the parent's list).
bool make_folders(const std::filesystem::path& dir, PSECURITY_DESCRIPTOR descriptor) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = dir; !at.empty() && !is_folder(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(system_path(*it).c_str(), &attributes) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return is_folder(dir);
}

// The same folder by name: the system's and ours compared in the \\?\ form, case-blind as NTFS names are.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::wstring left = system_path(a).native();
  std::wstring right = system_path(b).native();
  while (left.size() > 7 && left.back() == L'\\') left.pop_back();
  while (right.size() > 7 && right.back() == L'\\') right.pop_back();
  return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::string private_folder_access_text() {
  auto user = current_user();
  if (!user) return "";
  const auto sid = sid_text(sid_of(*user));
  if (!sid) return "";
  const Descriptor descriptor = descriptor_of(private_list_text(*sid));
  if (!descriptor) return "";
  const std::u8string text = std::filesystem::path(list_text_of(descriptor.get())).u8string();
  return std::string(text.begin(), text.end());
}

PrivateDirOutcome make_private_directory(const std::filesystem::path& dir) {
  auto user = current_user();
  if (!user) return PrivateDirOutcome::kFailed;
  const auto sid = sid_text(sid_of(*user));
  if (!sid) return PrivateDirOutcome::kFailed;
  const std::wstring wanted = private_list_text(*sid);
  const Descriptor private_descriptor = descriptor_of(wanted);
  if (!private_descriptor || !make_folders(dir, private_descriptor.get())) return PrivateDirOutcome::kFailed;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(system_path(dir).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return PrivateDirOutcome::kFailed;
  }
  const Descriptor free_descriptor(descriptor, &::LocalFree);
  if (!owned_by(owner, sid_of(*user))) return PrivateDirOutcome::kNotOurs;
  // The profile's own folder keeps the list Windows gave it (the same three, and what the user's
  // tools may have added); rewriting it would reach every program's data inside.
  if (const auto local = local_app_data_folder(); local && same_folder(*local, dir))
    return PrivateDirOutcome::kReady;
  // A folder outside the user's profile (another drive, a shared one) inherits a list that lets other
  // users in: it is replaced, once, by the private one.
  if (list_text_of(descriptor) == wanted) return PrivateDirOutcome::kReady;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!::GetSecurityDescriptorDacl(private_descriptor.get(), &present, &list, &defaulted) || !present)
    return PrivateDirOutcome::kFailed;
  // The change reaches what the folder holds already: without traverse checking, a file inside keeps
  // whatever list it had otherwise.
  std::wstring name = system_path(dir).native();
  if (::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, list, nullptr) != ERROR_SUCCESS) {
    return PrivateDirOutcome::kFailed;
  }
  return PrivateDirOutcome::kReady;
}

void make_new_files_private() {
  // Nothing to do: new files take the access list of their folder, which make_private_directory set.
}

}  // namespace rz::platform
