/*
 * Runs tables of byte strings through the UTF-8 and Unicode helpers: counting scalars, checking
 * for Normal Form C and full lower-casing. Ill-formed input has its own answer in each: no count,
 * not NFC, no lowered text. The count and valid_utf8 share one table, so they must agree on what
 * is well formed.
 */
#include "base/unicode.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace rz::unicode {
namespace {

TEST(Unicode, ValidationAndCounting) {
  struct Case {
    const char* name;
    std::string text;
    // Empty for ill-formed text, which is distinct from 0, the count of the empty string.
    std::optional<std::size_t> scalars;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "abc", 3},
      {"two, three and four bytes", "\xC3\xA9\xE0\xB8\x81\xF0\x9F\x98\x80", 3},
      {"highest scalar", "\xF4\x8F\xBF\xBF", 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"overlong two-byte", "\xC1\xBF", std::nullopt},
      {"overlong three-byte", "\xE0\x9F\xBF", std::nullopt},
      {"truncated", "\xE0\xB8", std::nullopt},
      {"stray continuation", "a\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_scalars(c.text), c.scalars);
    EXPECT_EQ(valid_utf8(c.text), c.scalars.has_value());
  }
}

TEST(Unicode, NormalFormC) {
  EXPECT_TRUE(is_nfc("plain"));
  EXPECT_TRUE(is_nfc("caf\xC3\xA9"));
  // Here e is followed by the combining accent U+0301 (CC 81); NFC composes the pair into U+00E9,
  // the C3 A9 of the case above.
  EXPECT_FALSE(is_nfc("cafe\xCC\x81"));
  EXPECT_FALSE(is_nfc("\xE2\x84\xAB"));  // ANGSTROM SIGN, whose NFC is U+00C5
  EXPECT_FALSE(is_nfc("a\xFF"));
}

TEST(Unicode, FullLowerCase) {
  struct Case {
    const char* name;
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"ASCII", "Docs/README.MD", "docs/readme.md"},
      {"final sigma at the end", "\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},
      {"final sigma before a space", "\xCE\x9F\xCE\xA3 \xCE\x91", "\xCE\xBF\xCF\x82 \xCE\xB1"},
      {"medial sigma", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      {"one-to-many: dotted capital I", "\xC4\xB0", "i\xCC\x87"},
      {"root locale: capital I is i", "I\xC3\x89", "i\xC3\xA9"},
      {"Kelvin sign", "\xE2\x84\xAA", "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result can depend on neighbours and change length: a sigma ending a word gives CF 82,
    // otherwise CF 83, and the two bytes C4 B0 become three.
    EXPECT_EQ(to_lower_full(c.text), std::optional<std::string>(c.lower));
  }
  // C3 opens a two-byte sequence, but 28 is no continuation byte.
  EXPECT_EQ(to_lower_full("\xC3\x28"), std::nullopt);
}

}  // namespace
}  // namespace rz::unicode
