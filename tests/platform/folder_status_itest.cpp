#include "platform/folder_status.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

namespace fs = std::filesystem;

// A listing's names, and for each entry the status its listing gives, checked against link_status.
std::map<std::string, LinkKind> listed_kinds(const FolderStatus& folder, const std::string& relative) {
  const auto entries = folder.list(relative);
  EXPECT_TRUE(entries.has_value()) << relative;
  std::map<std::string, LinkKind> kinds;
  if (!entries) return kinds;
  for (const FolderEntry& entry : *entries) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    const auto truth = folder.link_status(path);
    EXPECT_TRUE(truth.has_value()) << path;
    if (!truth) continue;
    // Where the listing tells, it tells what link_status does: the kind, and a file's size.
    if (entry.status) {
      EXPECT_EQ(entry.status->kind, truth->kind) << path;
      EXPECT_EQ(entry.status->bytes, truth->bytes) << path;
    }
    EXPECT_TRUE(kinds.emplace(entry.name, truth->kind).second) << "listed twice: " << path;
  }
  return kinds;
}

TEST(FolderStatus, ListsAFolderBelowWithoutFollowingLinks) {
  test::TempDir temp;
  const fs::path root = temp / "root";
  test::write_file(root / "a.txt", "hello");
  test::write_file(root / "sub/b.bin", "abc");
  test::write_file(root / fs::path(u8"sub/\u0E01.txt"), "thai name");  // listed in UTF-8
  fs::create_directories(root / "sub/empty");
  test::write_file(temp / "outside/secret", "outside");
  // Wine cannot make symbolic links: the link cases are left out there.
  const bool links = test::try_create_symlink(temp / "outside", root / "linked", true) &&
                     test::try_create_symlink(root / "a.txt", root / "sub/to_a", false);
  const auto folder = FolderStatus::open(root);
  ASSERT_TRUE(folder);

  std::map<std::string, LinkKind> top{{"a.txt", LinkKind::kRegular}, {"sub", LinkKind::kDirectory}};
  std::map<std::string, LinkKind> sub{{"b.bin", LinkKind::kRegular},
                                      {"\xE0\xB8\x81.txt", LinkKind::kRegular},
                                      {"empty", LinkKind::kDirectory}};
  if (links) {
    top["linked"] = LinkKind::kLink;
    sub["to_a"] = LinkKind::kLink;
  }
  EXPECT_EQ(listed_kinds(*folder, ""), top);
  EXPECT_EQ(listed_kinds(*folder, "sub"), sub);
  EXPECT_EQ(listed_kinds(*folder, "sub/empty"), (std::map<std::string, LinkKind>{}));

  // No listing of what is not a folder reached through folders alone.
  for (const char* refused : {"missing", "a.txt", "sub/b.bin", "/sub", "sub//empty", "linked", "linked/x"}) {
    SCOPED_TRACE(refused);
    if (!links && std::string(refused).starts_with("linked")) continue;
    EXPECT_FALSE(folder->list(refused).has_value());
  }
}

}  // namespace
}  // namespace rz::platform
