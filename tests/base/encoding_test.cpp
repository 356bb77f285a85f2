/*
 * Checks the hex, random, SHA-256 and Base64 helpers and the build's public key against fixed
 * values and against each other. The decoders are tested mostly for what they refuse: text that
 * differs from the one accepted spelling has to fail, not be repaired. Each test stands alone; the
 * file digest is compared with the in-memory one, which is itself checked against known digests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/base64.hpp"
#include "base/build_config.hpp"
#include "base/digest.hpp"
#include "base/hex.hpp"
#include "base/random_hex.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz {
namespace {

TEST(Hex, EncodesHighNibbleFirstAndDecodesOnlyLowerCase) {
  // 0x0f shows that a leading zero is kept, 0xa5 that the high nibble comes first.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex(bytes), "000fa5ff");
  EXPECT_EQ(decode_hex("000fa5ff").value(), std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
  std::uint8_t decoded[4] = {};
  EXPECT_TRUE(decode_lower_hex("000fa5ff", decoded));
  EXPECT_TRUE(std::equal(std::begin(decoded), std::end(decoded), std::begin(bytes)));
  // "0" has an odd length; the others have an even one, so only their characters can be the reason
  // for refusal.
  for (const char* bad : {"0", "0F", "zz", "00 1", "g0", "\xC3\xA9"}) {
    SCOPED_TRACE(bad);
    ASSERT_FALSE(decode_hex(bad));
    EXPECT_EQ(decode_hex(bad).error().code, kBadHex);
    // Into room for as many bytes as the text has digit pairs (at least one).
    std::uint8_t room[2] = {};
    const std::string_view text(bad);
    // Without the minimum of one, "0" would get an empty span, as 1 / 2 is 0. The longest text,
    // "00 1", needs 2 bytes, which is the size of room.
    EXPECT_FALSE(
        decode_lower_hex(text, std::span<std::uint8_t>(room, std::max<std::size_t>(1, text.size() / 2))));
  }
}

TEST(RandomHex, IsTwoDigitsPerByteAndFresh) {
  const std::string a = random_hex(16);
  EXPECT_TRUE(is_lower_hex(a, 32));
  EXPECT_TRUE(is_lower_hex(random_hex(6), 12));
  // Two draws of 128 random bits practically never agree, so this does not fail by chance.
  EXPECT_NE(a, random_hex(16));
}

TEST(Sha256, MatchesKnownDigestsOneShotAndStreaming) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 streaming;
  // The split falls inside the message, so state has to carry over between updates.
  streaming.update("a");
  streaming.update("bc");
  EXPECT_EQ(streaming.finish_hex(), sha256_hex("abc"));
  EXPECT_EQ(streaming.finish_hex(), sha256_hex(""));  // starts over after finishing
}

TEST(Sha256, OfAWholeFileGivesDigestAndLengthAndNothingForAMissingFile) {
  test::TempDir dir;
  // 204803 bytes, not a multiple of 1024, so reading in whole KiB blocks ends with a partial one.
  const std::string content(200 * 1024 + 3, 'x');  // more than one read chunk
  test::write_file(dir / "f", content);
  const auto digest = sha256_file(dir / "f");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha256, sha256_hex(content));
  EXPECT_EQ(digest->bytes, content.size());
  EXPECT_FALSE(sha256_file(dir / "missing"));
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  EXPECT_EQ(base64_encode(std::string_view("hello")), "aGVsbG8=");
  EXPECT_EQ(base64_decode("aGVsbG8=").value(), std::vector<std::uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  // In turn: padding missing, unused bits set, a space inside, a newline at the end, a character
  // outside the alphabet. "8" stands for 111100 and "9" for 111101; the last two bits belong to no
  // byte, so a lax decoder would read both texts as "hello".
  for (const char* bad : {"aGVsbG8", "aGVsbG9=", "aGVs bG8=", "aGVsbG8=\n", "aGVsbG8*"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
}

TEST(BuildConfig, PublicKeyDecodesOnlyFromSixtyFourHexDigits) {
  EXPECT_TRUE(build::decode_public_key(std::string(64, 'a')));
  // Each text breaks one rule: a digit short, a digit over, upper case, and a letter that is no
  // hex digit.
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(64, 'g')}) {
    SCOPED_TRACE(bad);
    ASSERT_FALSE(build::decode_public_key(bad));
    EXPECT_EQ(build::decode_public_key(bad).error().code, kBadHex);
  }
  // The key built into this binary has to pass the same strict decoder.
  EXPECT_TRUE(build::decode_public_key(build::package_public_key_hex()));
  EXPECT_EQ(build::launcher_version(), "1.0.10");
}

}  // namespace
}  // namespace rz
