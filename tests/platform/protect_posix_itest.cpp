// POSIX only: the per-user key file, its folder and its checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/data_dir.hpp"
#include "platform/protect.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace rz::platform {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

const std::string kSecret(64, 'a');

// Changed, shortened and empty blobs are refused on both systems (protect_itest.cpp); here the key.
TEST(ProtectPosix, BlobsFailToOpenWithAnotherKeyAChangedHeaderOrNoKey) {
  test::TempDir home;
  test::TempDir other_home;
  const ProtectScope scope{home.path()};
  const auto blob = protect(kSecret, scope).value();
  ASSERT_TRUE(protect("x", ProtectScope{other_home.path()}));  // gives the other scope a key of its own

  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    ProtectScope scope;
  };
  std::vector<Case> cases;
  cases.push_back({"another user's key", blob, ProtectScope{other_home.path()}});
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}}) {  // the format byte, the nonce
    auto flipped = blob;
    flipped[at] ^= 0x01;
    cases.push_back({"header byte flipped", flipped, scope});
  }
  cases.push_back({"no configuration folder", blob, ProtectScope{}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = unprotect(c.blob, c.scope);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, kUnprotectFailed);
  }

  // The key file gone: the blob stays unreadable, also after protect() has made a new key.
  std::filesystem::remove(protect_key_path(scope));
  ASSERT_FALSE(unprotect(blob, scope));
  EXPECT_EQ(unprotect(blob, scope).error().code, kUnprotectFailed);
  EXPECT_FALSE(std::filesystem::exists(protect_key_path(scope))) << "unprotect must not create a key";
  ASSERT_TRUE(protect("y", scope));
  EXPECT_EQ(unprotect(blob, scope).error().code, kUnprotectFailed);
}

TEST(ProtectPosix, UserKeyIsPrivateAndLivesOutsideTheDataDirectory) {
  test::TempDir home;
  const test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const test::ScopedEnv local("LOCALAPPDATA", nullptr);
  const test::ScopedEnv home_env("HOME", home.path().c_str());

  ASSERT_TRUE(protect(kSecret));  // the default scope, from the environment
  const auto key = protect_key_path(user_protect_scope());
  EXPECT_EQ(key, home.path() / ".config" / "RZQuillmoth" / "protect.key");
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);

  const auto data_dir = resolve_data_directory().value();
  const auto relative = key.lexically_relative(data_dir);
  EXPECT_TRUE(relative.empty() || *relative.begin() == "..") << key << " lies inside " << data_dir;

  // XDG_CONFIG_HOME wins when it is absolute; a relative one is ignored.
  ::setenv("XDG_CONFIG_HOME", (home / "xdg").c_str(), 1);
  EXPECT_EQ(protect_key_path(user_protect_scope()), home / "xdg" / "RZQuillmoth" / "protect.key");
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(protect_key_path(user_protect_scope()), key);
}

TEST(ProtectPosix, LooseKeyFileIsTightenedAndUsedWithANotice) {
  test::TempDir home;
  const ProtectScope scope{home.path()};
  const auto blob = protect(kSecret, scope).value();
  const auto key = protect_key_path(scope);
  const std::string key_bytes = test::read_file(key);
  std::vector<std::string> notices;
  set_protect_notice([&](std::string_view code) { notices.emplace_back(code); });
  for (const auto loose : {std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                           std::filesystem::perms::group_write}) {
    std::filesystem::permissions(key, loose, std::filesystem::perm_options::add);
    const auto opened = unprotect(blob, scope);
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(text_of(*opened), kSecret);
    EXPECT_EQ(mode_of(key), 0600u);
  }
  EXPECT_TRUE(protect(kSecret, scope)) << "a tight key needs no notice";
  set_protect_notice({});
  EXPECT_EQ(notices,
            (std::vector<std::string>{std::string(kProtectKeyTightened), std::string(kProtectKeyTightened)}));
  EXPECT_EQ(test::read_file(key), key_bytes) << "the key itself is kept";

  // A key that is not a plain file of ours is still refused and kept.
  std::filesystem::remove(key);
  std::filesystem::create_symlink(home / "elsewhere", key);
  test::write_file(home / "elsewhere", key_bytes);
  EXPECT_EQ(unprotect(blob, scope).error().code, kUnprotectFailed);
  EXPECT_EQ(protect(kSecret, scope).error().code, kProtectFailed);
  EXPECT_TRUE(std::filesystem::is_symlink(key));
}

TEST(ProtectPosix, ThreadsCreatingTheKeyTogetherShareOne) {
  test::TempDir home;
  const ProtectScope scope{home.path()};
  std::vector<std::vector<std::uint8_t>> blobs(8);
  std::vector<std::thread> threads;
  for (auto& blob : blobs) {
    threads.emplace_back(
        [&blob, &scope] { blob = protect(kSecret, scope).value_or(std::vector<std::uint8_t>{}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& blob : blobs) {
    ASSERT_FALSE(blob.empty());
    const auto plain = unprotect(blob, scope);
    ASSERT_TRUE(plain);
    EXPECT_EQ(text_of(*plain), kSecret);
  }
  // No temporary key files are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(protect_key_path(scope).parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace rz::platform
