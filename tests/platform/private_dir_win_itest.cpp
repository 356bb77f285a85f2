// Windows only: the launcher's folders get an access list for this user alone, inherited by what is
// made inside, wherever the folder lies (one under a shared folder inherits a list that lets others in).
// Wine keeps no access list on files: it answers every set with success and reads back one made from
// the Unix mode. Checked first, so that these tests say so instead of passing or failing for nothing.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/file_writer.hpp"
#include "platform/private_dir.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256];
  DWORD size = 0;
  const bool read = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  if (!read || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return L"";
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// The access list of `path` in SDDL ("D:P(A;OICI;FA;;;S-1-...)"), empty when it cannot be read.
std::wstring access_list_of(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  const std::unique_ptr<void, decltype(&::LocalFree)> free_descriptor(descriptor, &::LocalFree);
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"";
  }
  std::wstring sddl(text);
  ::LocalFree(text);
  return sddl;
}

bool set_access_list(const std::filesystem::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return false;
  }
  const std::unique_ptr<void, decltype(&::LocalFree)> free_descriptor(descriptor, &::LocalFree);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = path.wstring();
  return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

std::string text_of(const std::wstring& wide) {
  const std::u8string text = std::filesystem::path(wide).u8string();
  return std::string(text.begin(), text.end());
}

// A list as loose as a shared folder's: everyone may change what is inside.
std::wstring loose_list() { return L"D:P(A;OICI;FA;;;" + current_user_sid() + L")(A;OICI;0x1301bf;;;WD)"; }

// The list is built in the code (what Wine can check, though it keeps no lists on files): SYSTEM,
// the Administrators and this user, each with full access handed down, protected from the parent's.
TEST(PrivateDirWinList, TheFoldersListIsTheProfilesOwnKind) {
  EXPECT_EQ(private_folder_access_text(),
            text_of(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + current_user_sid() + L")"));
}

class PrivateDirWin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "probe");
    if (!set_access_list(dir_ / "probe", loose_list()) || access_list_of(dir_ / "probe") != loose_list()) {
      GTEST_SKIP() << "this system keeps no access list on files (Wine): "
                   << text_of(access_list_of(dir_ / "probe"));
    }
  }
  test::TempDir dir_;
};

// Every entry grants to this user, SYSTEM or the Administrators, and this user has one; a folder's
// list is not inherited from its parent (the "P" flag) and is handed down to files and folders ("OICI").
bool is_private(const std::filesystem::path& path, bool folder) {
  const std::wstring list = access_list_of(path);
  const std::size_t flags_end = list.find(L'(');
  if (list.rfind(L"D:", 0) != 0 || flags_end == std::wstring::npos) return false;
  if (folder && list.substr(2, flags_end - 2).find(L'P') == std::wstring::npos) return false;
  const std::wregex entry(L"\\((A|D);([A-Z]*);([^;]*);;;([^)]*)\\)");
  int granted = 0;
  for (auto it =
           std::wsregex_iterator(list.begin() + static_cast<std::ptrdiff_t>(flags_end), list.end(), entry);
       it != std::wsregex_iterator(); ++it) {
    const std::wsmatch& m = *it;
    if (m[1] != L"A" || (m[4] != current_user_sid() && m[4] != L"SY" && m[4] != L"BA")) return false;
    if (m[4] != current_user_sid()) continue;
    if (folder &&
        (m[2].str().find(L"OI") == std::wstring::npos || m[2].str().find(L"CI") == std::wstring::npos)) {
      return false;
    }
    ++granted;
  }
  return granted >= 1;
}

TEST_F(PrivateDirWin, NewAndLooseFoldersAndWhatTheyHoldAreForThisUserAlone) {
  ASSERT_EQ(make_private_directory(dir_ / "new" / "data"), PrivateDirOutcome::kReady);
  EXPECT_TRUE(is_private(dir_ / "new" / "data", true)) << text_of(access_list_of(dir_ / "new" / "data"));
  ASSERT_TRUE(write_file_private(dir_ / "new" / "data" / "state.json", "{}"));
  EXPECT_TRUE(is_private(dir_ / "new" / "data" / "state.json", false));

  // A folder of ours that someone loosened, with a file made meanwhile: both are tightened.
  std::filesystem::create_directory(dir_ / "loose");
  ASSERT_TRUE(set_access_list(dir_ / "loose", loose_list()));
  test::write_file(dir_ / "loose" / "device.dat", "secret");
  ASSERT_EQ(make_private_directory(dir_ / "loose"), PrivateDirOutcome::kReady);
  EXPECT_TRUE(is_private(dir_ / "loose", true));
  EXPECT_TRUE(is_private(dir_ / "loose" / "device.dat", false));
  EXPECT_EQ(test::read_file(dir_ / "loose" / "device.dat"), "secret");
  EXPECT_EQ(make_private_directory(dir_ / "loose"), PrivateDirOutcome::kReady) << "a second call is fine";
}

}  // namespace
}  // namespace rz::platform
