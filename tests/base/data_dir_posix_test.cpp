// POSIX only: the data folders' modes and owners.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/data_dir.hpp"
#include "support/planted_link.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace rz {
namespace {

TEST(DataDirectory, InvalidUtf8CountsAsUnset) {
  // The bytes 0xff and 0xfe occur nowhere in well-formed UTF-8.
  const test::ScopedEnv bad("RZ_TEST_BAD_UTF8", "\xff\xfe");
  EXPECT_FALSE(process_env("RZ_TEST_BAD_UTF8"));
}

TEST(DataFolders, AreMadePrivateAndTightenedWhateverTheUmask) {
  test::TempDir home;
  const DataPaths paths = data_paths(home / "share" / "RZQuillmoth");
  // This umask would leave folders made with default modes readable by group and others, so 0700
  // below has to come from create_data_folders itself.
  const mode_t old_mask = ::umask(022);
  std::filesystem::create_directories(paths.versions);
  ::chmod(paths.versions.c_str(), 0755);  // an older launcher left it open
  // The result is kept and asserted only after the umask is restored, since a failing ASSERT
  // leaves the test at once.
  const Status made = create_data_folders(paths);
  ::umask(old_mask);
  ASSERT_TRUE(made);
  for (const auto& dir : {paths.root, paths.versions, paths.downloads, paths.data}) {
    EXPECT_EQ(test::mode_of(dir), 0700u) << dir;
  }
}

TEST(DataFolders, AFolderOfAnotherUserIsRefusedAndLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  constexpr uid_t kNobody = 65534;
  test::TempDir home;
  const DataPaths paths = data_paths(home / "RZQuillmoth");
  // First the root itself is foreign, then only a folder inside a root that the test's user owns.
  for (const auto* foreign : {&paths.root, &paths.downloads}) {
    SCOPED_TRACE(foreign->string());
    // Without this the root given away in the first round would still be foreign in the second,
    // and the downloads case would prove nothing.
    std::filesystem::remove_all(paths.root);
    std::filesystem::create_directories(*foreign);
    ::chmod(foreign->c_str(), 0777);
    ASSERT_EQ(::chown(foreign->c_str(), kNobody, kNobody), 0);
    const Status made = create_data_folders(paths);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, kDataDirNotOwned);
    EXPECT_EQ(test::mode_of(*foreign), 0777u) << "not tightened: it is not ours to change";
  }
}

}  // namespace
}  // namespace rz
