/*
 * Writes small signed installations into temporary folders, damages them in one way at a time, and
 * checks what check_installed_files answers. The first test runs a table of damages: each case
 * gets a fresh installation, its function spoils that and returns the folder to check, and the
 * same folder is then checked in the quick form twice and the deep form once. The second test
 * spoils two files among many and expects the same one to be named at several thread counts.
 */
#include "package/installed_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "package/installed_version_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::package {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The map sorts by byte, and uppercase comes before lowercase, so README.md is first and becomes
// the manifest's entry file, which the passing cases rely on.
const std::map<std::string, std::string> kFiles = {
    {"app/main.py", "print('hello')\n"},
    {"app/static/site.css", "body { color: black }\n"},
    {"README.md", "read me\n"},
};

Result<Manifest> check(const fs::path& dir, FileCheckDepth depth, bool list_tree) {
  return check_installed_files(dir, test::test_signing_key().public_key(),
                               {.depth = depth, .hash_threads = 2, .list_tree = list_tree});
}

TEST(InstalledFiles, FindsEachDamageWithTheFormThatCanSeeIt) {
  const struct {
    const char* name;
    std::function<fs::path(const fs::path& dir, const fs::path& outside)> damage;  // the dir to check
    bool quick_passes;
    bool deep_passes;
    const char* detail;  // part of the failure's detail
  } cases[] = {
      {"intact", [](const fs::path& d, const fs::path&) { return d; }, true, true, ""},
      {"extra file ignored",
       [](const fs::path& d, const fs::path&) {
         // The manifest is already written and signed, so it does not list this file.
         test::write_file(d / "app/notes.txt", "mine");
         return d;
       },
       true, true, ""},
      {"missing file",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / "app/static/site.css");
         return d;
       },
       false, false, "app/static/site.css"},
      {"short file",
       [](const fs::path& d, const fs::path&) {
         fs::resize_file(d / "app/main.py", 3);
         return d;
       },
       false, false, "app/main.py"},
      {"folder instead of file",
       [](const fs::path& d, const fs::path&) {
         // The file has to go first, because create_directories cannot make a folder where a
         // regular file stands.
         fs::remove(d / "app/main.py");
         fs::create_directories(d / "app/main.py");
         return d;
       },
       false, false, "app/main.py: not a regular file"},
      {"symlink instead of file",
       [](const fs::path& d, const fs::path& outside) {
         // The link will lead to a copy with the same bytes, so size and digest would both match;
         // only noticing the link itself can fail this case.
         fs::copy_file(d / "README.md", outside / "README.md");
         fs::remove(d / "README.md");
         return test::try_create_symlink(outside / "README.md", d / "README.md", false) ? d : fs::path();
       },
       false, false, "README.md"},
      {"symlink instead of folder",
       [](const fs::path& d, const fs::path& outside) {
         // Here the link is a parent folder of a listed file, and the file reached through it is
         // still intact.
         fs::copy(d / "app/static", outside / "static", fs::copy_options::recursive);
         fs::remove_all(d / "app/static");
         return test::try_create_symlink(outside / "static", d / "app/static", true) ? d : fs::path();
       },
       false, false, "app/static"},
      {"changed byte",
       [](const fs::path& d, const fs::path&) {
         // The new text is 15 bytes like the old one, so the size still agrees and only the deep
         // form, which hashes, can tell.
         test::write_file(d / "app/main.py", "print('hellO')\n");
         return d;
       },
       true, false, "app/main.py"},
      {"bad signature",
       [](const fs::path& d, const fs::path&) {
         // This is a signature made with the test key, but over bytes other than the manifest's.
         test::write_file(d / rz::fs_ops::kSignatureFile, test::sign_manifest("other bytes"));
         return d;
       },
       false, false, "bad-signature"},
      {"manifest missing",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / rz::fs_ops::kManifestFile);
         return d;
       },
       false, false, ""},
      {"manifest naming another folder",
       [](const fs::path& d, const fs::path&) {
         // Nothing inside the folder changes; the manifest still says version 1.2.3 while the
         // folder name says 9.9.9.
         const fs::path renamed = d.parent_path() / "workspace-9.9.9";
         fs::rename(d, renamed);
         return renamed;
       },
       false, false, "workspace-1.2.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    // This folder lies beside "versions", so links into it leave the installation, and it must
    // exist before copy_file can write there.
    fs::create_directories(temp / "outside");
    const fs::path dir =
        c.damage(test::write_installed_version(temp / "versions", "1.2.3", kFiles), temp / "outside");
    if (dir.empty()) continue;  // a case that needs a symbolic link, where none can be made
    // The quick form both with the tree listed beside the verification and file by file.
    for (const auto& [depth, list_tree, passes] : {std::tuple{FileCheckDepth::kQuick, true, c.quick_passes},
                                                   std::tuple{FileCheckDepth::kQuick, false, c.quick_passes},
                                                   std::tuple{FileCheckDepth::kDeep, false, c.deep_passes}}) {
      SCOPED_TRACE(depth == FileCheckDepth::kQuick ? (list_tree ? "quick, tree listed" : "quick, by path")
                                                   : "deep");
      const auto result = check(dir, depth, list_tree);
      ASSERT_EQ(result.has_value(), passes) << (result ? "" : result.error().detail);
      if (passes) {
        EXPECT_EQ(result->version, "1.2.3");
        EXPECT_EQ(result->entry.file, "README.md");
      } else {
        EXPECT_EQ(result.error().code, kInstalledFiles);
        // An empty expected detail matches anything, so for a missing manifest only the code is
        // really tested.
        EXPECT_THAT(result.error().detail, HasSubstr(c.detail));
      }
    }
  }
}

TEST(InstalledFiles, ManyThreadsReportTheFirstDamagedFileInManifestOrder) {
  std::map<std::string, std::string> files;
  // Names run from f/1000 to f/1299, all four digits, so the map's byte order, and with it the
  // manifest's order, is also numeric order.
  for (int i = 0; i < 300; ++i)
    files["f/" + std::to_string(1000 + i)] = std::string(100 + i * 37, 'a' + i % 26);
  test::TempDir temp;
  const fs::path dir = test::write_installed_version(temp.path(), "2.0.0", files);
  // Both replacements keep the listed length, 100 + 250 * 37 = 9350 bytes here and 1580 for
  // f/1040, so only the digests differ; '#' is never among the original letters.
  test::write_file(dir / "f/1250", std::string(100 + 250 * 37, '#'));
  test::write_file(dir / "f/1040", std::string(100 + 40 * 37, '#'));
  for (unsigned threads : {1U, 4U, 0U}) {
    SCOPED_TRACE(threads);
    const auto result = check_installed_files(dir, test::test_signing_key().public_key(),
                                              {.depth = FileCheckDepth::kDeep, .hash_threads = threads});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail, "f/1040: sha256");
  }
}

}  // namespace
}  // namespace rz::package
