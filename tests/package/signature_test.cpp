/*
 * Exercises Ed25519 verification and signing, first with a fixture that signs a small payload and
 * then spoils one thing at a time, later with published vectors whose verdicts are known. A
 * signature covers the header followed by the payload and is passed as Base64 text. The vectors
 * come in hex, so keys and messages are decoded to bytes and signatures are re-encoded as Base64,
 * with an empty header because they sign the bare message. code_of reduces a Status to its code,
 * where an empty string means verified.
 */
#include "package/signature.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"

namespace rz::package {
namespace {

// Signed ahead of the payload, line break included, so a signature over the payload alone does not
// verify.
constexpr std::string_view kHeader = "rz-package-v1\n";
// The two parts are joined by the compiler, so RZ_TEST_SOURCE_DIR must expand to a string literal.
const std::string kVectorDir = RZ_TEST_SOURCE_DIR "/tests/data/signature_vectors";

std::string code_of(const Status& status) { return status ? "" : status.error().code; }

// The text must decode to the size of a key: std::copy does not check the room in the array, and a
// shorter text would leave the remaining bytes zero.
build::PublicKey key_from_hex(std::string_view text) {
  const auto bytes = decode_hex(text).value();
  build::PublicKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The string serves as a byte container: built from a pair of iterators, it keeps zero bytes.
std::string bytes_from_hex(std::string_view text) {
  const auto bytes = decode_hex(text).value();
  return std::string(bytes.begin(), bytes.end());
}

std::string signature_text_from_hex(std::string_view text) { return base64_encode(bytes_from_hex(text)); }

// Binary mode keeps line endings as they are on Windows. ADD_FAILURE records the missing file
// without leaving the function, which then returns an empty text; the callers assert that the
// document was parsed before they use it.
std::string read_vector_file(const std::string& name) {
  std::ifstream in(kVectorDir + "/" + name, std::ios::binary);
  if (!in) ADD_FAILURE() << "test vectors missing: " << kVectorDir << "/" << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SignatureTest : public ::testing::Test {
 protected:
  // A fixed seed, its other 28 bytes zero, and Ed25519's deterministic signing give the same
  // signature in each run.
  SigningKey key_ = SigningKey::from_seed(std::array<std::uint8_t, 32>{7, 1, 2, 3});
  std::string payload_ = R"({"v":1})";
  // Uses the two members above, so it must stay below them: members are initialised in the order
  // of their declaration.
  std::string signature_ = key_.sign(kHeader, payload_);
};

// White space is dropped at the two ends only; the next test has a row where a space inside the
// text is refused.
TEST_F(SignatureTest, SignedTextVerifiesWithWhiteSpaceAroundIt) {
  for (const std::string& text :
       {signature_, "  " + signature_ + "  ", signature_ + "\n", "\t" + signature_ + "\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(code_of(verify_signature(key_.public_key(), kHeader, payload_, text)), "");
  }
}

// The key is judged before the text, as the row with a bad key and bad Base64 shows; then come the
// encoding, the length and last the signature itself.
TEST_F(SignatureTest, CodesInTheirOrder) {
  // 64 bytes are 21 groups of three and one byte over: 84 characters, then two more and two pads.
  // The rows that cut the text at 87 and 86 characters rely on this.
  ASSERT_EQ(signature_.size(), 88u);
  ASSERT_EQ(signature_.substr(86), "==");
  // The trip through hex and back turns the decoded bytes into a std::string that can be changed
  // in place.
  std::string non_canonical_s =
      bytes_from_hex(hex(base64_decode(signature_).value()));  // R || S, S little-endian
  {
    // S + L, with L the group order: the same residue, but no longer below L.
    static constexpr std::uint8_t kOrder[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    // Adds from the lowest byte up, since S is little-endian and starts at byte 32. If the first
    // byte were 0x20, 0x20 + 0xed = 0x10d would store 0x0d and carry 1 into the next.
    for (std::size_t i = 0; i < 32; ++i) {
      // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
      // otherwise enter the sum as a negative number.
      const unsigned sum = static_cast<unsigned char>(non_canonical_s[32 + i]) + kOrder[i] + carry;
      non_canonical_s[32 + i] = static_cast<char>(sum & 0xFF);
      carry = sum >> 8;
    }
    // S is below L and L is below 2^253, so the sum stays below 2^254 and fits in the 32 bytes.
    ASSERT_EQ(carry, 0u);
  }
  const build::PublicKey good = key_.public_key();
  struct Case {
    const char* name;
    build::PublicKey key;
    std::string payload;
    std::string text;
    std::string_view code;
  };
  // A key is y in little-endian order with the sign of x in the top bit, and p is 2^255 - 19, so
  // ed ff .. 7f is p and ee ff .. 7f is p + 1. At y = 1 x is 0, which has no negative form, hence
  // the refusal with the sign bit set. The identity key without that bit is a proper point, so it
  // passes the key check and fails as a signature. Two spaces trim to nothing, which is valid
  // Base64 of zero bytes and so a length error.
  const Case cases[] = {
      {"one space added to the payload", good, payload_ + " ", signature_, kBadSignature},
      {"signed without the header", good, payload_, key_.sign("", payload_), kBadSignature},
      {"missing one pad", good, payload_, signature_.substr(0, 87), kBadSigB64},
      {"missing both pads", good, payload_, signature_.substr(0, 86), kBadSigB64},
      {"white space inside", good, payload_, signature_.substr(0, 40) + " " + signature_.substr(40),
       kBadSigB64},
      {"URL-safe alphabet", good, payload_, "-_" + signature_.substr(2), kBadSigB64},
      {"empty text", good, payload_, "  ", kBadSigLen},
      {"63 bytes", good, payload_, base64_encode(std::string(63, 'x')), kBadSigLen},
      {"65 bytes", good, payload_, base64_encode(std::string(65, 'x')), kBadSigLen},
      {"non-canonical S", good, payload_, base64_encode(non_canonical_s), kBadSignature},
      {"not a point (y = 2)",
       key_from_hex("0200000000000000000000000000000000000000000000000000000000000000"), payload_, signature_,
       kBadPubkey},
      {"y = p + 1", key_from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       payload_, signature_, kBadPubkey},
      // y = p is 0 written non-canonically: the point (x, 0) exists, so only the range check refuses it.
      {"y = p", key_from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), payload_,
       signature_, kBadPubkey},
      {"x = 0 with the sign bit",
       key_from_hex("0100000000000000000000000000000000000000000000000000000000000080"), payload_, signature_,
       kBadPubkey},
      {"bad key before bad Base64",
       key_from_hex("0200000000000000000000000000000000000000000000000000000000000000"), payload_, "!!",
       kBadPubkey},
      {"identity key (small order)",
       key_from_hex("0100000000000000000000000000000000000000000000000000000000000000"), payload_, signature_,
       kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(verify_signature(c.key, kHeader, c.payload, c.text)), c.code);
    // The message laid out in one block by the caller gives the same answer.
    EXPECT_EQ(code_of(verify_signed_message(c.key, std::string(kHeader) + c.payload, c.text)), c.code);
  }
}

// Known Ed25519 weaknesses: a small-order public key with a small-order R and S = 0 verifies for
// every message under a lenient verifier; a small-order R lets a signature verify with a second
// message. Both must fail here, with kBadSignature since the keys are points.
TEST(SignatureVectors, SmallOrderKeyAndRAreRefused) {
  // speccheck case 0: A and R of small order, S = 0.
  EXPECT_EQ(code_of(verify_signature(
                key_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"), "",
                bytes_from_hex("8c93255d71dcab10e8f379c26200f3c7bd5f09d9bc3068d3ef4edeb4853022b6"),
                signature_text_from_hex(
                    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a00000000000"
                    "00000000000000000000000000000000000000000000000000000"))),
            kBadSignature);
  // speccheck case 2: A of mixed order, R of small order; the equation holds.
  EXPECT_EQ(code_of(verify_signature(
                key_from_hex("f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43"), "",
                bytes_from_hex("aebf3f2601a0c8c5d39cc7d8911642f740b78168218da8471772b35f9d35b9ab"),
                signature_text_from_hex(
                    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa8c4bd45aeca"
                    "ca5b24fb97bc10ac27ac8751a7dfe1baff8b953ec9f5833ca260e"))),
            kBadSignature);
}

// A group holds one public key and its tests. The signature is encoded whatever its length, so a
// vector of the wrong size still reaches verify_signature.
TEST(SignatureVectors, Wycheproof) {
  const auto document = parse_json(read_vector_file("wycheproof_ed25519_test.json"));
  ASSERT_TRUE(document.has_value());
  std::size_t count = 0;
  for (const auto& group : document->at("testGroups")) {
    const build::PublicKey key = key_from_hex(group.at("publicKey").at("pk").get<std::string>());
    for (const auto& test : group.at("tests")) {
      const std::string result = test.at("result").get<std::string>();
      SCOPED_TRACE("tcId " + std::to_string(test.at("tcId").get<int>()) + " " + result + " " +
                   test.at("comment").get<std::string>());
      const std::string text = signature_text_from_hex(test.at("sig").get<std::string>());
      const Status verdict =
          verify_signature(key, "", bytes_from_hex(test.at("msg").get<std::string>()), text);
      // A valid vector must give no error. For an invalid one a refusal with whatever code is
      // enough, because the result field does not tell which rule it breaks; a result other than
      // these two words stops the test.
      if (result == "valid") {
        EXPECT_EQ(code_of(verdict), "");
      } else {
        ASSERT_EQ(result, "invalid");
        EXPECT_FALSE(verdict.has_value());
      }
      ++count;
    }
  }
  // Compared with the total the file itself states, so a run that walked no groups, or too few,
  // does not pass unnoticed.
  EXPECT_EQ(count, document->at("numberOfTests").get<std::size_t>());
}

// The twelve edge cases of the EdDSA edge-case suite, with the verdict of a strict cofactorless
// verifier: canonical S, canonical encodings, no small-order A or R. Mixed-order points are not of
// small order, so case 3 (mixed-order A and R, equation holds without the cofactor) is accepted.
TEST(SignatureVectors, EdgeCaseSuite) {
  const auto document = parse_json(read_vector_file("speccheck_cases.json"));
  ASSERT_TRUE(document.has_value());
  struct Expected {
    std::string_view code;
    const char* why;
  };
  const Expected expected[] = {
      {kBadSignature, "0: small-order A and R, S = 0"},
      {kBadSignature, "1: small-order A"},
      {kBadSignature, "2: small-order R"},
      {"", "3: mixed-order A and R, cofactorless equation holds"},
      {kBadSignature, "4: holds only with the cofactor"},
      {kBadSignature, "5: holds only with the cofactor"},
      {kBadSignature, "6: S not below L"},
      {kBadSignature, "7: S far above L"},
      {kBadSignature, "8: non-canonical R"},
      {kBadSignature, "9: non-canonical R"},
      {kBadPubkey, "10: non-canonical A (x = 0 with the sign bit set)"},
      {kBadPubkey, "11: non-canonical A (x = 0 with the sign bit set)"},
  };
  // Rows and cases are paired by position, so the table must keep the order of the file; a
  // difference in length stops the test before the first pair.
  ASSERT_EQ(document->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].why);
    const auto& c = document->at(i);
    const Status verdict = verify_signature(key_from_hex(c.at("pub_key").get<std::string>()), "",
                                            bytes_from_hex(c.at("message").get<std::string>()),
                                            signature_text_from_hex(c.at("signature").get<std::string>()));
    EXPECT_EQ(code_of(verdict), expected[i].code);
  }
}

// Key derivation depends on the seed alone, so a generated key can be rebuilt from its seed(). Two
// generated keys could be equal only by a chance too small to matter.
TEST(SigningKey, SeedDeterminesKeyAndGenerateDiffers) {
  const auto seed = std::array<std::uint8_t, 32>{1};
  EXPECT_EQ(SigningKey::from_seed(seed).public_key(), SigningKey::from_seed(seed).public_key());
  const SigningKey a = SigningKey::generate();
  const SigningKey b = SigningKey::generate();
  EXPECT_NE(a.public_key(), b.public_key());
  EXPECT_EQ(SigningKey::from_seed(a.seed()).public_key(), a.public_key());
}

}  // namespace
}  // namespace rz::package
