// clone_file on the test machine's POSIX file system: a shared-block copy where it is offered, otherwise
// kUnsupported with nothing left at the new name; links and existing names are refused either way.
#include "platform/file_clone.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace rz::platform {
namespace {

TEST(CloneFile, CopiesByBlocksOrSaysUnsupportedLeavingNothing) {
  test::TempDir dir;
  const fs::path from = dir.path() / "from.bin";
  test::write_file(from, std::string(100000, 'x') + "end");
  auto cloned = clone_file(from, dir.path() / "to.bin");
  ASSERT_TRUE(cloned.has_value()) << cloned.error().message();
  if (*cloned == CloneOutcome::kCloned) {
    EXPECT_EQ(test::read_file(dir.path() / "to.bin"), test::read_file(from));
  } else {
    EXPECT_FALSE(fs::exists(dir.path() / "to.bin"));
  }
}

TEST(CloneFile, RefusesLinksAndExistingTargets) {
  test::TempDir dir;
  const fs::path from = dir.path() / "from.bin";
  test::write_file(from, "data");
  fs::create_symlink(from, dir.path() / "link.bin");
  test::write_file(dir.path() / "taken.bin", "keep");

  EXPECT_FALSE(clone_file(dir.path() / "link.bin", dir.path() / "a.bin").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "a.bin"));
  EXPECT_FALSE(clone_file(from, dir.path() / "taken.bin").has_value());
  EXPECT_EQ(test::read_file(dir.path() / "taken.bin"), "keep");
  fs::create_symlink(dir.path() / "elsewhere.bin", dir.path() / "dangling.bin");
  EXPECT_FALSE(clone_file(from, dir.path() / "dangling.bin").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.bin"));
}

}  // namespace
}  // namespace rz::platform
