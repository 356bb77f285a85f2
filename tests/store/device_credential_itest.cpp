// The device credential on real files with the real protection layer (its key in a temporary folder).
// Secrets are compared with EXPECT_TRUE(a == b) so that a failing test does not print them.
#include "store/device_credential.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/hex.hpp"
#include "base/random_hex.hpp"
#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"
#include "support/files.hpp"
#include "support/planted_link.hpp"
#include "support/temp_dir.hpp"

namespace rz::store {
namespace {

// Windows' DPAPI keeps each user's keys itself and ignores the scope's folder, so the cases that vary
// the scope (another user's key, no key folder) are cases of the POSIX layer only.
#ifdef _WIN32
constexpr bool kScopeHasItsOwnKey = false;
#else
// Read at run time by the loops below, which skip a case when it depends on a scope having a key
// of its own.
constexpr bool kScopeHasItsOwnKey = true;
#endif

// The fixture only names the data folder and does not create it, so a first run also has to cope
// with a missing folder.
class DeviceCredentialTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of their declaration.
  test::TempDir temp;
  platform::ProtectScope scope{temp / "config"};
  std::filesystem::path data = temp / "data";
  std::filesystem::path device_dat = data / "device.dat";

  // Plants a credential with any text, valid or not. The ASSERT leaves only this helper, so a test
  // carries on after a failure here, though it is still marked as failed.
  void store_protected(std::string_view text, const platform::ProtectScope& by) {
    auto blob = platform::protect(text, by);
    ASSERT_TRUE(blob);
    test::write_file(device_dat, std::string(blob->begin(), blob->end()));
  }

  // Returns the text exactly as it was protected, white space included. A failed unprotect yields
  // a marker that is no valid secret, so the comparisons in the tests fail instead of reading an
  // empty result.
  std::string stored_text() {
    const std::string blob = test::read_file(device_dat);
    auto plain = platform::unprotect(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()),
        scope);
    return plain ? std::string(plain->begin(), plain->end()) : std::string("<unprotect failed>");
  }

  // Searches rather than matches, so 64 lower-case hex digits are found inside a longer message
  // too.
  static bool holds_secret_like_text(const std::string& text) {
    return std::regex_search(text, std::regex("[0-9a-f]{64}"));
  }
};

TEST_F(DeviceCredentialTest, FirstRunWritesANewSecretAndLaterRunsReadIt) {
  auto first = load_or_create_device_secret(data, scope);
  ASSERT_TRUE(first) << first.error().code;
  EXPECT_TRUE(is_device_secret(*first));
  EXPECT_TRUE(stored_text() == *first);
  EXPECT_FALSE(std::filesystem::exists(data / "device.tmp"));

  // Same folder and scope as before: a second call that made a new secret would differ from the
  // first.
  auto second = load_or_create_device_secret(data, scope);
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second == *first);
}

// At namespace scope so that the observer lambda can reach it without a capture.
std::vector<std::filesystem::path> g_synced;

TEST_F(DeviceCredentialTest, PlantedTemporaryIsNotWrittenThroughAndTheRenameIsSynced) {
  for (const test::Plant kind : test::kPlants) {
    SCOPED_TRACE(test::plant_name(kind));
    // Without this the second kind of plant would find the credential made for the first, read it
    // and never need device.tmp.
    std::filesystem::remove(device_dat);
    test::plant(kind, data / "device.tmp", temp / "outside");
    g_synced.clear();
    platform::set_directory_sync_observer(
        [](const std::filesystem::path& synced) { g_synced.push_back(synced); });
    auto created = load_or_create_device_secret(data, scope);
    // Reset before the first ASSERT, which may leave the test early and would otherwise keep the
    // observer set for later tests.
    platform::set_directory_sync_observer(nullptr);
    ASSERT_TRUE(created) << created.error().code;
    EXPECT_EQ(test::read_file(temp / "outside"), "outside file, must stay as it is");
    EXPECT_TRUE(stored_text() == *created);
    EXPECT_TRUE(test::is_private_plain_file(device_dat));
    // Exactly one sync, of the folder that holds device.dat: a rename changes the folder's
    // entries, which syncing the file alone need not make durable.
    EXPECT_EQ(g_synced, std::vector<std::filesystem::path>{data});
  }
}

TEST_F(DeviceCredentialTest, SecretWithSurroundingWhiteSpaceIsKeptAndNotRewritten) {
  const std::string secret = random_hex(32);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"trailing line end", secret + "\r\n"}, {"spaces around", "  " + secret + " \t"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_protected(c.text, scope);
    // The protected bytes are compared, not the text inside, so storing the trimmed secret back
    // would show up.
    const std::string before = test::read_file(device_dat);
    auto loaded = load_or_create_device_secret(data, scope);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == secret);
    EXPECT_TRUE(test::read_file(device_dat) == before);
  }
}

// Each row leaves a device.dat that cannot be used as it stands. The call must still succeed, with
// a new secret that replaces the file.
TEST_F(DeviceCredentialTest, UnusableCredentialIsReplaced) {
  const std::string secret = random_hex(32);
  std::string upper = secret;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const platform::ProtectScope other_user{temp / "other-config"};
  const struct {
    const char* name;
    std::string text;
    const platform::ProtectScope* by;  // null: the text is written as it is, unprotected
  } cases[] = {
      {"upper-case digits", upper, &scope},
      {"63 digits", secret.substr(0, 63), &scope},
      {"65 digits", secret + "a", &scope},
      {"not UTF-8", std::string(secret.substr(0, 63)) + "\xff", &scope},
      {"protected for another user", secret, &other_user},
      {"not protected at all", secret, nullptr},
      {"empty file", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is recognised by the address of its scope, so it has to point at other_user itself
    // and not at a copy.
    if (c.by == &other_user && !kScopeHasItsOwnKey) continue;
    if (c.by) {
      store_protected(c.text, *c.by);
    } else {
      test::write_file(device_dat, c.text);
    }
    auto loaded = load_or_create_device_secret(data, scope);
    ASSERT_TRUE(loaded) << loaded.error().code;
    EXPECT_TRUE(is_device_secret(*loaded));
    // Not repaired either: the upper-case row must not come back in lower case, nor the 65 digits
    // cut to 64.
    EXPECT_FALSE(*loaded == secret);
    EXPECT_TRUE(stored_text() == *loaded);
  }
}

// When the new secret cannot be stored, the caller gets an error and no secret, since one that is
// not on disk would be lost by the next run.
TEST_F(DeviceCredentialTest, FailureToStoreANewSecretStops) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> prepare;  // returns the data directory to use
    std::string code;
  } cases[] = {
      {"data folder below a file",
       [&] {
         test::write_file(temp / "plain-file", "x");
         return temp / "plain-file" / "data";
       },
       std::string(kDeviceStore)},
      {"device.dat is a folder that cannot be replaced",
       [&] {
         // The inner folder keeps device.dat from being empty, so neither a rename over it nor a
         // plain remove can clear the way.
         std::filesystem::create_directories(temp / "d2" / "device.dat" / "inside");
         return temp / "d2";
       },
       std::string(kDeviceStore)},
      {"no protection key folder", [&] { return temp / "d3"; }, std::string(platform::kProtectFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == platform::kProtectFailed && !kScopeHasItsOwnKey) continue;
    const auto dir = c.prepare();
    // Only the last row runs with a default scope; the others need working protection so that the
    // failure comes from the file system.
    const platform::ProtectScope use = c.code == platform::kProtectFailed ? platform::ProtectScope{} : scope;
    auto loaded = load_or_create_device_secret(dir, use);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, c.code);
    EXPECT_FALSE(holds_secret_like_text(loaded.error().detail)) << "detail leaks a secret";
  }
  // When protecting fails, the secret must not be written in plain form instead.
  EXPECT_FALSE(std::filesystem::exists(temp / "d3" / "device.dat"));
}

// 32 digits hold 128 bits, so two equal nonces by chance are not a practical concern.
TEST(RequestNonce, IsFreshLowerHexEachTime) {
  const std::string a = make_nonce();
  const std::string b = make_nonce();
  EXPECT_TRUE(is_lower_hex(a, 32));
  EXPECT_TRUE(is_lower_hex(b, 32));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace rz::store
