// Loading a library of ours: only by an absolute path, only a file nobody else may change, and the
// entry point it is asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/own_library.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

namespace fs = std::filesystem;
const fs::path kLibrary = RZ_OWN_TEST_LIBRARY;
constexpr const char* kEntry = "rz_own_test_entry";

TEST(OwnLibrary, LoadsByItsAbsolutePathAndFindsItsEntry) {
  auto entry = load_own_library_entry(kLibrary, kEntry);
  ASSERT_TRUE(entry) << entry.error().detail;
  EXPECT_EQ(reinterpret_cast<int (*)()>(*entry)(), 42);
}

TEST(OwnLibrary, RefusesWhatCouldBeSomeoneElses) {
  test::TempDir dir;
  // Planted in the current folder under the name asked for: a relative name must not find it.
  fs::copy_file(kLibrary, dir.path() / kLibrary.filename());
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  auto copy_with_mode = [&](const std::string& name, fs::perms mode) {
    fs::copy_file(kLibrary, dir / name);
    fs::permissions(dir / name, mode);
    return dir / name;
  };
  fs::create_directory(dir / "folder.so");
  struct Case {
    const char* what;
    fs::path path;
    const char* entry;
  } cases[] = {
      {"relative name", kLibrary.filename(), kEntry},
      {"relative path", fs::path(".") / kLibrary.filename(), kEntry},
      {"missing", dir / "missing.so", kEntry},
      {"a folder", dir / "folder.so", kEntry},
      {"group-writable", copy_with_mode("group.so", fs::perms::owner_all | fs::perms::group_write), kEntry},
      {"world-writable", copy_with_mode("world.so", fs::perms::owner_all | fs::perms::others_write), kEntry},
      {"no such entry", kLibrary, "rz_no_such_entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entry = load_own_library_entry(c.path, c.entry);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().code, kLibraryLoad);
  }
  fs::current_path(saved);
}

}  // namespace
}  // namespace rz::platform
