/*
 * Checks with tables how a pairing code is normalized and how it is joined with a proof into one
 * value, and finally how the sign-in page address is built. It needs no server, since these
 * functions work on strings alone.
 */
#include "store/pairing.hpp"

#include <gtest/gtest.h>

namespace rz::store {
namespace {

// Dashes are dropped wherever they stand, and exactly twelve hex digits must remain. Blanks are
// not dropped, and the two UTF-8 bytes of an umlaut are no hex digits.
TEST(PairingCode, NormalizesToTwelveUpperCaseHexDigits) {
  struct Case {
    const char* code;
    std::optional<std::string> normalized;
  } cases[] = {
      {"abcd-ef01-2345", "ABCDEF012345"},
      {"ABCDEF012345", "ABCDEF012345"},
      {"-a-b-c-d-e-f-0-1-2-3-4-5-", "ABCDEF012345"},
      {"abcd-ef01-234", std::nullopt},    // 11 digits
      {"abcd-ef01-23456", std::nullopt},  // 13 digits
      {"abcd-ef01-234g", std::nullopt},   // a letter beyond "f"
      {"abcd ef01 2345", std::nullopt},
      {"", std::nullopt},
      {"\xc3\xa4"
       "bcdef012345",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(normalize_pairing_code(c.code), c.normalized);
  }
}

TEST(PairingValue, JoinsCodeAndProofUnchanged) {
  // Exactly 32 hex digits, in mixed case to show that only the code is changed to upper case.
  const std::string proof = "0123456789abcdefABCDEF0123456789";
  struct Case {
    const char* name;
    std::string code;
    bool has_proof;
    std::string proof;
    std::string value;  // empty: none
  } cases[] = {
      {"valid", "abcd-ef01-2345", true, proof, "ABCDEF012345." + proof},
      {"no proof", "abcd-ef01-2345", false, "", ""},
      {"proof of 31", "abcd-ef01-2345", true, proof.substr(1), ""},
      {"proof of 33", "abcd-ef01-2345", true, proof + "0", ""},
      {"proof not hex", "abcd-ef01-2345", true, proof.substr(1) + "x", ""},
      {"bad code", "abcd-ef01-234", true, proof, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcStartAnswer answer{c.code, 1, std::nullopt};
    if (c.has_proof) answer.auto_proof = c.proof;
    // Turns "no value" into the empty string of the table. A valid value has 12 + 1 + 32 = 45
    // characters, so the two cannot be confused.
    EXPECT_EQ(pairing_value(answer).value_or(""), c.value);
  }
  EXPECT_EQ(sign_in_page_url("https://member.example"), "https://member.example/desktop-login");
}

}  // namespace
}  // namespace rz::store
