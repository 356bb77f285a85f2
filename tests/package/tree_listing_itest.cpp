#include "package/tree_listing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::package {
namespace {

namespace fs = std::filesystem;
using platform::LinkKind;

TEST(TreeListing, SeesEveryEntryBelowRealFoldersAndGivesUpPastItsLimit) {
  test::TempDir temp;
  const fs::path root = temp / "root";
  // More files in one folder than one thread examines at a time, and folders a few levels down.
  for (int i = 0; i < 600; ++i)
    test::write_file(root / "many" / (std::to_string(i) + ".bin"), std::string(i, 'x'));
  test::write_file(root / "a/b/c/deep.txt", "deep");
  test::write_file(root / "top.txt", "top");
  test::write_file(temp / "outside/hidden.txt", "outside");
  const bool links = test::try_create_symlink(temp / "outside", root / "a/linked", true);
  const auto folder = platform::FolderStatus::open(root);
  ASSERT_TRUE(folder);

  for (unsigned threads : {1U, 3U}) {
    SCOPED_TRACE(threads);
    TreeListing listing(*folder, threads, 10'000);
    listing.wait();
    const auto many = listing.find("many/599.bin");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->kind, LinkKind::kRegular);
    EXPECT_EQ(many->bytes, 599U);
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(listing.find("many/" + std::to_string(i) + ".bin")) << i;
    EXPECT_EQ(listing.find("a/b/c/deep.txt")->bytes, 4U);
    EXPECT_EQ(listing.find("a/b")->kind, LinkKind::kDirectory);
    EXPECT_EQ(listing.find("top.txt")->bytes, 3U);
    EXPECT_FALSE(listing.find("missing.txt"));
    EXPECT_FALSE(listing.find("a/b/c/deep.txt/x"));
    if (links) {
      // The link is seen as one; nothing behind it is.
      EXPECT_EQ(listing.find("a/linked")->kind, LinkKind::kLink);
      EXPECT_FALSE(listing.find("a/linked/hidden.txt"));
    }
  }

  // A tree larger than the limit leaves the listing empty rather than partial.
  TreeListing small(*folder, 2, 100);
  small.wait();
  EXPECT_FALSE(small.find("top.txt"));
  EXPECT_FALSE(small.find("many/1.bin"));
}

}  // namespace
}  // namespace rz::package
