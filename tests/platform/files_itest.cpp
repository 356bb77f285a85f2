#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

TEST(Files, RenameReplacesAnExistingFileAndReportsTheErrorKind) {
  test::TempDir dir;
  test::write_file(dir / "a", "new");
  test::write_file(dir / "b", "old");
  ASSERT_TRUE(rename_replace(dir / "a", dir / "b"));
  EXPECT_EQ(test::read_file(dir / "b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));

  const auto missing = rename_replace(dir / "a", dir / "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENOENT);
  EXPECT_FALSE(missing.error().retryable);
}

TEST(Files, OnlyPermissionAndBusyErrorsAreRetryable) {
  struct Case {
    int code;
    bool retryable;
  } cases[] = {{EACCES, true}, {EPERM, true}, {EBUSY, true}, {ENOENT, false}, {EXDEV, false}, {ENOTEMPTY, false},
               {ENOSPC, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_retryable_rename_error(c.code), c.retryable);
  }
}

TEST(Files, HardLinkGivesASecondNameAndRefusesAnExistingOne) {
  test::TempDir dir;
  test::write_file(dir / "a", "content");
  ASSERT_TRUE(hard_link(dir / "a", dir / "b"));
  EXPECT_TRUE(std::filesystem::equivalent(dir / "a", dir / "b"));
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "a"), 2u);

  const auto again = hard_link(dir / "a", dir / "b");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code, EEXIST);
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
