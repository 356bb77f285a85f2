#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <system_error>

#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"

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

TEST(Files, AFileOpenForWritingCanBeRead) {
  test::TempDir dir;
  // The launcher's log as another process holds it: open for appending while someone reads it.
  auto writer = FileWriter::open(dir / "launcher.log", WriteMode::kAppend);
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE(writer->write("first line\n"));
  auto reader = ReadOnlyFile::open(dir / "launcher.log");
  ASSERT_TRUE(reader) << reader.error().message();
  std::string text(11, '\0');
  const auto got = reader->read_at(0, std::as_writable_bytes(std::span(text.data(), text.size())));
  ASSERT_TRUE(got);
  EXPECT_EQ(text.substr(0, *got), "first line\n");
  EXPECT_TRUE(writer->write("second line\n")) << "the reader does not get in the writer's way";
}

TEST(Files, RemoveTreeTakesReadOnlyFiles) {
  test::TempDir dir;
  const auto tree = dir / "version";
  std::filesystem::create_directories(tree / "objects" / "ab");
  test::write_file(tree / "top.txt", "t");
  test::write_file(tree / "objects" / "ab" / "cdef", "packed");
  // As git leaves its objects: read-only files (the Windows read-only attribute).
  const auto read_only = std::filesystem::perms::owner_read | std::filesystem::perms::group_read;
  std::filesystem::permissions(tree / "top.txt", read_only);
  std::filesystem::permissions(tree / "objects" / "ab" / "cdef", read_only);
  EXPECT_TRUE(remove_tree(tree));
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_TRUE(remove_tree(dir / "absent")) << "nothing there is nothing left";
  test::write_file(dir / "plain", "x");
  std::filesystem::permissions(dir / "plain", read_only);
  EXPECT_TRUE(remove_tree(dir / "plain")) << "a single file";
  EXPECT_FALSE(std::filesystem::exists(dir / "plain"));
}

}  // namespace
}  // namespace rz::platform
