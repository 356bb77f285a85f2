// POSIX numbering of the retryable rename errors, and the link count (MinGW's library reports 1 for
// every file, so the count is read only here).
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

TEST(FilesPosix, OnlyPermissionAndBusyErrorsAreRetryable) {
  struct Case {
    int code;
    bool retryable;
  } cases[] = {{EACCES, true}, {EPERM, true},      {EBUSY, true},  {ENOENT, false},
               {EXDEV, false}, {ENOTEMPTY, false}, {ENOSPC, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_retryable_rename_error(c.code), c.retryable);
  }
}

TEST(FilesPosix, HardLinkCountsTwoNames) {
  test::TempDir dir;
  test::write_file(dir / "a", "content");
  ASSERT_TRUE(hard_link(dir / "a", dir / "b"));
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "a"), 2u);
}

TEST(FilesPosix, RenameReplacesAnEmptyDirectory) {
  test::TempDir dir;
  test::write_file(dir / "staging" / "f", "content");
  std::filesystem::create_directory(dir / "version");
  ASSERT_TRUE(rename_replace(dir / "staging", dir / "version"));
  EXPECT_EQ(test::read_file(dir / "version" / "f"), "content");
}

}  // namespace
}  // namespace rz::platform
