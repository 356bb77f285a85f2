/*
 * Exercises the steps that put a new version directory in place, using real files in a temporary
 * directory and a fake clock that records sleeps instead of waiting. A staged tree is renamed to
 * its version name, and content already under that name is first moved aside to an `.old-` name
 * that `remove_leftovers` later deletes. Passing in a rename step lets tests fail a chosen call
 * and still use the real rename for the others. The results are judged by the names and file
 * contents left on disk.
 */
#include "fs_ops/install_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>

#include "platform/file_io.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace rz::fs_ops {
namespace {

using test::read_file;
using test::write_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Directory iteration has no set order, so callers assert that there is exactly one entry before
// they use index 0.
std::vector<fs::path> retired_dirs(const fs::path& versions) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(versions)) {
    if (e.path().filename().string().starts_with(".old-")) out.push_back(e.path());
  }
  return out;
}

// Members are initialised in declaration order, and each path is built from the one above it, so
// `dir`, `versions` and `staging` must keep this order.
struct Versions {
  test::TempDir dir;
  fs::path versions = dir / "versions";
  fs::path staging = versions / ".new-0123456789ab";
  test::FakeClock clock;

  Versions() {
    write_file(staging / "app" / "main.py", "new");
    write_file(staging / ".rz-manifest.json", "{}");
  }
};

// At namespace scope, so that the observer lambda can reach it without a capture. It outlives a
// test, hence the clear before use.
std::vector<fs::path> g_synced;

TEST(SwapIntoPlace, InstallsUnderTheVersionName) {
  Versions v;
  g_synced.clear();
  platform::set_directory_sync_observer([](const fs::path& synced) { g_synced.push_back(synced); });
  const auto swapped = swap_into_place(v.versions, "workspace-1.2.3", v.staging, v.clock);
  // Taken off before the first ASSERT, which returns from the test on failure and would leave the
  // observer installed for later tests.
  platform::set_directory_sync_observer(nullptr);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(g_synced, std::vector<fs::path>{v.versions}) << "the renames are made durable";
  EXPECT_EQ(names_in(v.versions), std::set<std::string>{"workspace-1.2.3"});
  EXPECT_EQ(read_file(v.versions / "workspace-1.2.3" / "app" / "main.py"), "new");
  EXPECT_TRUE(v.clock.sleeps().empty());
}

TEST(SwapIntoPlace, ReinstallRetiresTheOldContentUntilLeftoversAreRemoved) {
  Versions v;
  write_file(v.versions / "workspace-1.2.3" / "app" / "main.py", "old");
  ASSERT_TRUE(swap_into_place(v.versions, "workspace-1.2.3", v.staging, v.clock));

  EXPECT_EQ(read_file(v.versions / "workspace-1.2.3" / "app" / "main.py"), "new");
  const auto retired = retired_dirs(v.versions);
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_TRUE(std::regex_match(retired[0].filename().string(), std::regex(R"(\.old-[0-9a-f]{12})")));
  EXPECT_EQ(read_file(retired[0] / "app" / "main.py"), "old");
  EXPECT_FALSE(fs::exists(v.staging));

  // The swap itself leaves the retired copy behind; only this call deletes it.
  remove_leftovers(v.versions);  // the next start
  EXPECT_EQ(names_in(v.versions), std::set<std::string>{"workspace-1.2.3"});
}

TEST(SwapIntoPlace, RenameBlockedBySharingViolationIsRetriedOnTheSchedule) {
  Versions v;
  int calls = 0;
  const RenameOp blocked_four_times = [&](const fs::path& from,
                                          const fs::path& to) -> platform::FileResult<void> {
    // Nothing is installed yet, so every call is for the staging rename. Calls 1 to 4 fail as
    // retryable and are followed by sleeps of 50, 100, 200 and 400 ms; call 5 does the real
    // rename, so there is no fifth sleep.
    if (++calls <= 4) return tl::unexpected(platform::FileError{32, true});
    return platform::rename_replace(from, to);
  };
  ASSERT_TRUE(swap_into_place(v.versions, "workspace-1.2.3", v.staging, v.clock, blocked_four_times));
  EXPECT_EQ(read_file(v.versions / "workspace-1.2.3" / "app" / "main.py"), "new");
  const std::vector<Millis> expected = {Millis(50), Millis(100), Millis(200), Millis(400)};
  EXPECT_EQ(v.clock.sleeps(), expected);
}

TEST(SwapIntoPlace, FailedRenameRemovesStagingAndKeepsTheRetiredVersion) {
  Versions v;
  write_file(v.versions / "workspace-1.2.3" / "app" / "main.py", "old");
  int calls = 0;
  // The retiring rename works, the staging rename fails for good.
  const RenameOp second_fails = [&](const fs::path& from, const fs::path& to) -> platform::FileResult<void> {
    // The false flag marks the error as not retryable. A third call would reach the real rename,
    // so a retry, or moving the old version back, would succeed and break the checks below.
    if (++calls == 2) return tl::unexpected(platform::FileError{ENOENT, false});
    return platform::rename_replace(from, to);
  };
  auto result = swap_into_place(v.versions, "workspace-1.2.3", v.staging, v.clock, second_fails);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, kInstallFailed);
  EXPECT_FALSE(fs::exists(v.staging));
  EXPECT_FALSE(fs::exists(v.versions / "workspace-1.2.3"));
  const auto retired = retired_dirs(v.versions);
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(read_file(retired[0] / "app" / "main.py"), "old");
}

TEST(SwapIntoPlace, RefusesAVersionNameThatIsNotOneComponent) {
  for (const char* name : {"", "..", "a/b", "../escape"}) {
    SCOPED_TRACE(name);
    // Built anew for each name, because a refusal also removes the staging directory.
    Versions v;
    auto result = swap_into_place(v.versions, name, v.staging, v.clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, kInstallFailed);
    EXPECT_FALSE(fs::exists(v.staging));
    // For "../escape", joining the name to `versions` would lead to this path, one level above it.
    EXPECT_FALSE(fs::exists(v.dir / "escape"));
  }
}

TEST(RemoveLeftovers, RemovesOnlyStagingAndRetiredDirectories) {
  test::TempDir dir;
  const fs::path versions = dir / "versions";
  write_file(versions / ".new-0123456789ab" / "deep" / "f", "x");
  write_file(versions / ".old-ba9876543210" / "f", "x");
  // The bare prefix with nothing after it still counts as a leftover when it is a directory.
  fs::create_directories(versions / ".new-");
  write_file(versions / ".new-file", "a file with a leftover's name");
  write_file(dir / "outside" / "keep", "precious");
  // A link with a leftover's name stays, and so does what it points to (where links can be made).
  const bool linked = test::try_create_symlink(dir / "outside", versions / ".old-link", true);
  write_file(versions / "workspace-1.2.3" / "f", "x");
  fs::create_directories(versions / ".newer");
  fs::create_directories(versions / "old-1");

  remove_leftovers(versions);
  // `.newer` lacks the dash of the prefix, `old-1` lacks the leading dot, and `.new-file` is a
  // regular file.
  std::set<std::string> kept{".new-file", "workspace-1.2.3", ".newer", "old-1"};
  if (linked) kept.insert(".old-link");
  EXPECT_EQ(names_in(versions), kept);
  EXPECT_EQ(read_file(dir / "outside" / "keep"), "precious");

  remove_leftovers(dir / "missing");  // no versions directory yet: nothing happens
}

TEST(WriteManifestFiles, WritesBothFilesReplacingOldOnes) {
  test::TempDir dir;
  // At 25 bytes against the new 8, a write that did not truncate would leave a visible tail.
  write_file(dir / ".rz-manifest.json", "an older, longer manifest");
  // One text ends in LF and the other in CRLF; both must read back unchanged.
  const std::string manifest = "{\"v\":1}\n";
  const std::string signature = "c2ln\r\n";
  ASSERT_TRUE(write_manifest_files(dir.path(), manifest, signature));
  EXPECT_EQ(read_file(dir / ".rz-manifest.json"), manifest);
  EXPECT_EQ(read_file(dir / ".rz-manifest.sig"), signature);

  auto missing = write_manifest_files(dir / "no-such-dir", manifest, signature);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kInstallFailed);
}

}  // namespace
}  // namespace rz::fs_ops
