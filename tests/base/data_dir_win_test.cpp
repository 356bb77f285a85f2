// Windows only: the data folder is where the user's profile keeps local application data, whatever
// LOCALAPPDATA says; one under a profile whose name the ANSI code page cannot hold (a Thai user name
// on an English system, as under Wine) is made; what no UTF-8 can carry counts as unset.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "base/data_dir.hpp"
#include "support/temp_dir.hpp"

namespace rz {
namespace {

class ScopedWideEnv {
 public:
  ScopedWideEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, old, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(old, n);
    had_ = n > 0;
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedWideEnv() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
  ScopedWideEnv(const ScopedWideEnv&) = delete;
  ScopedWideEnv& operator=(const ScopedWideEnv&) = delete;

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(DataDirectoryWin, TheProfilesFolderIsUsedNotTheVariable) {
  test::TempDir dir;
  // "Somchai", a Thai given name, as the profile folder the variable names.
  const std::filesystem::path local = dir.path() / L"\u0E2A\u0E21\u0E0A\u0E32\u0E22" / L"AppData" / L"Local";
  const ScopedWideEnv env(L"LOCALAPPDATA", local.wstring());
  PWSTR known = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known), S_OK);
  const std::filesystem::path system(known);
  ::CoTaskMemFree(known);
  const auto data = resolve_data_directory();
  ASSERT_TRUE(data) << data.error().code;
  EXPECT_EQ(data->wstring(), (system / L"RZQuillmoth").wstring()) << "LOCALAPPDATA was followed";
}

TEST(DataDirectoryWin, AThaiDataFolderIsMade) {
  test::TempDir dir;
  const std::filesystem::path local = dir.path() / L"\u0E2A\u0E21\u0E0A\u0E32\u0E22" / L"AppData" / L"Local";
  const auto data = resolve_data_directory(process_env, [&local] { return std::optional(local); });
  ASSERT_TRUE(data) << data.error().code;
  ASSERT_TRUE(create_data_folders(data_paths(*data)));
  EXPECT_TRUE(std::filesystem::is_directory(local / L"RZQuillmoth" / L"versions"));
}

TEST(DataDirectoryWin, ALoneSurrogateCountsAsUnset) {
  const ScopedWideEnv bad(L"RZ_TEST_BAD_UTF16", std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'});
  EXPECT_FALSE(process_env("RZ_TEST_BAD_UTF16"));
}

}  // namespace
}  // namespace rz
