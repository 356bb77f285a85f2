#include "platform/protect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

const std::string kSecret(64, 'a');

TEST(Protect, RoundTripsAndHidesThePlainText) {
  test::TempDir home;
  const ProtectScope scope{home.path()};
  auto blob = protect(kSecret, scope);
  ASSERT_TRUE(blob) << blob.error().code << ": " << blob.error().detail;
  EXPECT_EQ(text_of(*blob).find(kSecret), std::string::npos);
  auto plain = unprotect(*blob, scope);
  ASSERT_TRUE(plain) << plain.error().code << ": " << plain.error().detail;
  EXPECT_EQ(text_of(*plain), kSecret);
  // A fresh random part per call: the same data never gives the same blob twice.
  EXPECT_NE(protect(kSecret, scope).value(), *blob);
}

TEST(Protect, ChangedShortenedOrEmptyBlobsAreRefused) {
  test::TempDir home;
  const ProtectScope scope{home.path()};
  const auto blob = protect(kSecret, scope).value();

  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
  };
  std::vector<Case> cases;
  for (const std::size_t at : {blob.size() / 2, blob.size() - kSecret.size() / 2, blob.size() - 1}) {
    auto flipped = blob;
    flipped[at] ^= 0x01;
    cases.push_back({"one byte flipped", flipped});
  }
  cases.push_back({"cut short", std::vector<std::uint8_t>(blob.begin(), blob.end() - 1)});
  cases.push_back({"empty", {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = unprotect(c.blob, scope);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, kUnprotectFailed);
  }
}

}  // namespace
}  // namespace rz::platform
