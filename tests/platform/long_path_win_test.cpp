// Windows only: the \\?\ form of the file seam's paths, and that every Win32 call of the seam gets it.
// Wine takes plain paths of any length, so a long path that works here proves nothing; the calls are
// watched instead, through the test executable's own import table (the seam is linked into it).
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/known_folder.hpp"
#include "platform/link_status.hpp"
#include "platform/long_path.hpp"
#include "platform/private_dir.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

// The import table's slots of the calls watched (the linker names each __imp_NAME).
extern "C" {
// Each slot holds the address that calls to an imported function jump through. Overwriting it
// redirects the calls made from this executable, the linked-in seam included, but not those a DLL
// makes through its own table. The decltype gives the function pointer type that Spy takes apart
// below.
extern decltype(&::CreateFileW) __imp_CreateFileW;
extern decltype(&::DeleteFileW) __imp_DeleteFileW;
extern decltype(&::MoveFileExW) __imp_MoveFileExW;
extern decltype(&::CreateHardLinkW) __imp_CreateHardLinkW;
extern decltype(&::GetDiskFreeSpaceExW) __imp_GetDiskFreeSpaceExW;
extern decltype(&::GetFileAttributesW) __imp_GetFileAttributesW;
extern decltype(&::GetFileAttributesExW) __imp_GetFileAttributesExW;
extern decltype(&::SetFileAttributesW) __imp_SetFileAttributesW;
extern decltype(&::CreateDirectoryW) __imp_CreateDirectoryW;
extern decltype(&::RemoveDirectoryW) __imp_RemoveDirectoryW;
extern decltype(&::FindFirstFileExW) __imp_FindFirstFileExW;
extern decltype(&::GetNamedSecurityInfoW) __imp_GetNamedSecurityInfoW;
extern decltype(&::SetNamedSecurityInfoW) __imp_SetNamedSecurityInfoW;
}

namespace rz::platform {
namespace {

struct Call {
  std::string api;
  // A copy, because the caller's pointer need not outlive the call.
  std::wstring path;
};
// Global because the replacements are plain functions with no object to carry state. It has no
// lock, so a watched action must make its calls on one thread.
std::vector<Call> g_calls;

// Null is skipped, since some of these functions accept it for an optional path.
void record(const char* api, const wchar_t* path) {
  if (path != nullptr) g_calls.push_back({api, path});
}
// The two security functions can take their path as a non-const pointer. Without this overload the
// template below would be the better match and drop the path unseen.
void record(const char* api, wchar_t* path) { record(api, static_cast<const wchar_t*>(path)); }
// Takes the arguments that are not wide strings, such as flags, handles and structures, and
// records nothing.
template <class T>
void record(const char*, T) {}

// Swaps one import slot for a recorder of the call's path arguments, for the test's lifetime.
template <auto& Slot, class Fn = std::remove_reference_t<decltype(Slot)>>
struct Spy;
// Matches the slot's type to get the result and argument types. Each slot is its own
// instantiation, so each has its own `real` and `name`.
template <auto& Slot, class R, class... A>
struct Spy<Slot, R (*)(A...)> {
  static inline R (*real)(A...) = nullptr;
  static inline const char* name = "";
  // Arguments are recorded from left to right, so one MoveFileExW call leaves two entries, source
  // and target.
  static R call(A... args) {
    (record(name, args), ...);
    // Called last, so that no recording can overwrite the error code the caller reads with
    // GetLastError.
    return real(args...);
  }
  // Must be paired with uninstall: a second install in a row would save `call` as `real`, and the
  // next call would recurse without end. The slot's page stays writable, which lets uninstall
  // simply store the old address.
  static void install(const char* api) {
    name = api;
    DWORD old = 0;
    ::VirtualProtect(&Slot, sizeof Slot, PAGE_READWRITE, &old);
    // Saved before the slot changes, as `call` needs it from the first redirected call on.
    real = Slot;
    Slot = &call;
  }
  static void uninstall() { Slot = real; }
};

// clang-format off
#define RZ_SPIES(X) \
  X(CreateFileW) X(DeleteFileW) X(MoveFileExW) X(CreateHardLinkW) X(GetDiskFreeSpaceExW) \
  X(GetFileAttributesW) X(GetFileAttributesExW) X(SetFileAttributesW) X(CreateDirectoryW) \
  X(RemoveDirectoryW) X(FindFirstFileExW) X(GetNamedSecurityInfoW) X(SetNamedSecurityInfoW)
// clang-format on

class SeamCalls : public ::testing::Test {
 protected:
  void SetUp() override {
// For CreateFileW this expands to Spy<__imp_CreateFileW>::install("CreateFileW").
#define RZ_INSTALL(api) Spy<__imp_##api>::install(#api);
    RZ_SPIES(RZ_INSTALL)
#undef RZ_INSTALL
  }
  void TearDown() override {
#define RZ_UNINSTALL(api) Spy<__imp_##api>::uninstall();
    RZ_SPIES(RZ_UNINSTALL)
#undef RZ_UNINSTALL
  }
  // The calls made while `action` ran.
  static std::vector<Call> calls_of(const std::function<void()>& action) {
    // Drops what the test's own setup recorded, such as writing a file, so that only the action's
    // calls are judged.
    g_calls.clear();
    action();
    return std::exchange(g_calls, {});
  }
};

std::string narrow(const std::wstring& wide) {
  const std::u8string text = std::filesystem::path(wide).u8string();
  return std::string(text.begin(), text.end());
}

TEST(LongPath, AbsolutePathsTakeTheLongFormAndOthersStayAsTheyAre) {
  // The long form switches off Windows' own clean-up of a path, so it has to be done beforehand.
  // In the third case the doubled separator shrinks to one, "." goes, "c" and ".." cancel out and
  // the last separator is cut, which leaves c:\a\b\d. ".." stops at the drive or the share. Paths
  // already in the long form keep their ".." as a literal name, and relative, drive-relative and
  // device paths pass unchanged.
  const struct {
    const wchar_t* given;
    const wchar_t* system;
    // Expected from working_folder_path, which gives the plain form even for a path handed over in
    // the long one, as long as it is short enough.
    const wchar_t* working_folder;
  } cases[] = {
      {L"C:\\Users\\a\\AppData", L"\\\\?\\C:\\Users\\a\\AppData", L"C:\\Users\\a\\AppData"},
      {L"C:/Users/a/AppData", L"\\\\?\\C:\\Users\\a\\AppData", L"C:\\Users\\a\\AppData"},
      {L"c:\\a\\\\b\\.\\c\\..\\d\\", L"\\\\?\\c:\\a\\b\\d", L"c:\\a\\b\\d"},
      {L"C:\\..\\..\\x", L"\\\\?\\C:\\x", L"C:\\x"},
      {L"C:\\", L"\\\\?\\C:\\", L"C:\\"},
      {L"\\\\server\\share\\dir\\f", L"\\\\?\\UNC\\server\\share\\dir\\f", L"\\\\server\\share\\dir\\f"},
      {L"//server/share/dir", L"\\\\?\\UNC\\server\\share\\dir", L"\\\\server\\share\\dir"},
      {L"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"\\\\?\\C:\\already\\..\\literal", L"\\\\?\\C:\\already\\..\\literal", L"C:\\already\\..\\literal"},
      {L"\\\\?\\UNC\\s\\share\\x", L"\\\\?\\UNC\\s\\share\\x", L"\\\\s\\share\\x"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      {L"relative\\name", L"relative\\name", L"relative\\name"},
      {L"C:drive-relative", L"C:drive-relative", L"C:drive-relative"},
      {L"\\rooted-without-drive", L"\\rooted-without-drive", L"\\rooted-without-drive"},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.given));
    EXPECT_EQ(system_path(c.given).native(), c.system);
    EXPECT_EQ(working_folder_path(c.given).native(), c.working_folder);
  }
  // A working folder too long for the plain form keeps the long one: 25 names of 12 characters.
  std::wstring deep = L"C:\\";
  // 3 characters for the drive and 25 times 12 make 303, or 302 without the last separator. That
  // gets the prefix, while the first 257 characters stay plain, so the limit lies between the two.
  for (int i = 0; i < 25; ++i) deep += L"abcdefghijk\\";
  deep.pop_back();
  EXPECT_EQ(working_folder_path(deep).native(), L"\\\\?\\" + deep);
  EXPECT_EQ(working_folder_path(deep.substr(0, 257)).native(), deep.substr(0, 257));
}

TEST_F(SeamCalls, EveryPathTheSeamHandsToWin32IsInTheLongForm) {
  test::TempDir dir;
  const std::filesystem::path base = dir.path();
  ASSERT_TRUE(base.is_absolute());
  // If the temporary folder already had the prefix, the checks below would pass without any
  // conversion.
  ASSERT_FALSE(base.native().starts_with(L"\\\\?\\"));
  test::write_file(base / "existing", "bytes");
  // The order matters: rename_replace moves the file "new" that NewFile::create made, and
  // remove_tree deletes the "data" folder that make_private_directory made.
  const struct {
    const char* name;
    std::function<void()> action;
  } cases[] = {
      {"ReadOnlyFile::open", [&] { (void)ReadOnlyFile::open(base / "existing"); }},
      {"NewFile::create", [&] { (void)NewFile::create(base / "new"); }},
      {"sync_file", [&] { (void)sync_file(base / "existing"); }},
      {"FileWriter::open", [&] { (void)FileWriter::open(base / "log", WriteMode::kAppend); }},
      {"write_file_private", [&] { (void)write_file_private(base / "state.json", "{}"); }},
      {"write_new_file_synced", [&] { (void)write_new_file_synced(base / "fresh", "x"); }},
      {"write_file_synced", [&] { (void)write_file_synced(base / "synced", "x"); }},
      {"rename_replace", [&] { (void)rename_replace(base / "new", base / "renamed"); }},
      {"hard_link", [&] { (void)hard_link(base / "existing", base / "second-name"); }},
      {"free_space", [&] { (void)free_space(base); }},
      {"is_single_name_file", [&] { (void)is_single_name_file(base / "existing"); }},
      {"link_status", [&] { (void)link_status(base / "existing"); }},
      {"make_private_directory", [&] { (void)make_private_directory(base / "data" / "versions"); }},
      {"remove_tree", [&] { (void)remove_tree(base / "data"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto calls = calls_of(c.action);
    // Without this an action that made no watched call would pass, as the loop below would have
    // nothing to check.
    EXPECT_FALSE(calls.empty()) << "no Win32 file call seen";
    for (const Call& call : calls)
      EXPECT_TRUE(call.path.starts_with(L"\\\\?\\")) << call.api << " got " << narrow(call.path);
  }
  // The recorders pass the calls on, so the folder was really made and removed again.
  EXPECT_FALSE(std::filesystem::exists(base / "data")) << "the calls did their work";
}

TEST_F(SeamCalls, TheLocalAppDataFolderItselfKeepsItsList) {
  const auto local = local_app_data_folder();
  ASSERT_TRUE(local);
  test::TempDir dir;
  std::filesystem::create_directory(dir / "elsewhere");
  const struct {
    std::filesystem::path folder;
    // Whether make_private_directory is expected to call SetNamedSecurityInfoW on the folder.
    bool rewritten;
  } cases[] = {
      {*local, false},
      // A folder of ours made by someone else has its parent's list (Wine: one made from the Unix mode).
      {dir.path() / "elsewhere", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.folder.native()));
    PrivateDirOutcome outcome{};
    // The outcome is caught by reference because calls_of returns only the recorded calls.
    const auto calls = calls_of([&] { outcome = make_private_directory(c.folder); });
    EXPECT_EQ(outcome, PrivateDirOutcome::kReady);
    bool set = false;
    // One such call among those recorded is enough; reading the list with GetNamedSecurityInfoW
    // does not count.
    for (const Call& call : calls) set = set || call.api == "SetNamedSecurityInfoW";
    EXPECT_EQ(set, c.rewritten);
  }
}

}  // namespace
}  // namespace rz::platform
