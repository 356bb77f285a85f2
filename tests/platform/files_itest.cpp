#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

// The portable meaning of a system error number (errno or a Win32 code).
std::error_condition kind_of(const FileError& error) {
  return std::system_category().default_error_condition(error.os_code);
}

TEST(Files, RenameReplacesAnExistingFileAndReportsTheErrorKind) {
  test::TempDir dir;
  test::write_file(dir / "a", "new");
  test::write_file(dir / "b", "old");
  ASSERT_TRUE(rename_replace(dir / "a", dir / "b"));
  EXPECT_EQ(test::read_file(dir / "b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));

  const auto missing = rename_replace(dir / "a", dir / "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(kind_of(missing.error()), std::errc::no_such_file_or_directory) << missing.error().message();
  EXPECT_FALSE(missing.error().retryable);
  EXPECT_FALSE(missing.error().message().empty());
}

TEST(Files, RenameMovesADirectoryOntoAFreeName) {
  test::TempDir dir;
  test::write_file(dir / "staging" / "f", "content");
  ASSERT_TRUE(rename_replace(dir / "staging", dir / "version"));
  EXPECT_EQ(test::read_file(dir / "version" / "f"), "content");
}

TEST(Files, HardLinkGivesASecondNameAndRefusesAnExistingOne) {
  test::TempDir dir;
  test::write_file(dir / "a", "content");
  ASSERT_TRUE(hard_link(dir / "a", dir / "b"));
  EXPECT_TRUE(std::filesystem::equivalent(dir / "a", dir / "b"));
  // One file under two names: a change through one shows through the other. (The launcher's own
  // writers take a second name away instead of writing through it: file_writer.hpp.)
  test::write_file(dir / "b", "changed");
  EXPECT_EQ(test::read_file(dir / "a"), "changed");

  const auto again = hard_link(dir / "a", dir / "b");
  ASSERT_FALSE(again);
  EXPECT_EQ(kind_of(again.error()), std::errc::file_exists) << again.error().message();
  EXPECT_FALSE(hard_link(dir / "absent", dir / "c"));
}

TEST(Files, FreeSpaceIsWhatTheUserMayUse) {
  test::TempDir dir;
  const auto free = free_space(dir.path());
  ASSERT_TRUE(free);
  const auto fs = std::filesystem::space(dir.path());
  // Both report the caller's available space; allow for other writers between the two calls.
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(fs.available), 64.0 * 1024 * 1024);
  EXPECT_LE(*free, fs.capacity);
  EXPECT_FALSE(free_space(dir / "absent"));
}

TEST(Files, WriteFileSyncedCreatesOrTruncates) {
  test::TempDir dir;
  ASSERT_TRUE(write_file_synced(dir / "f", "a longer first text"));
  ASSERT_TRUE(write_file_synced(dir / "f", "short"));
  EXPECT_EQ(test::read_file(dir / "f"), "short");
  EXPECT_FALSE(write_file_synced(dir / "absent" / "f", "x"));
}

}  // namespace
}  // namespace rz::platform
