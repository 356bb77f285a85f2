/*
 * Checks valid_utf8 on well-formed and ill-formed bytes, then the helpers that split and trim text
 * at white space, multi-byte kinds included. for_each_word hands each word to a callback, whose
 * result decides whether the walk goes on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace rz {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedSequences) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The overlong cases both spell the slash, 0x2F, in more bytes than it needs; accepting them
  // would give one character several encodings.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "GET / HTTP/1.1\r\n", true},
      {"thai", "\xe0\xb8\x81\xe0\xb8\xb3", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"truncated at the end", "ab\xe0\xb8", false},
      {"bad continuation", "\xc3\x28", false},
      {"ff byte", "\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8(c.text), c.valid);
  }
}

TEST(Utf8, SplitsAndTrimsAtUnicodeWhiteSpace) {
  std::vector<std::string> words;
  // C2 A0 is U+00A0 and E3 80 80 is U+3000. Runs of separators, and those at either end, yield no
  // empty words.
  for_each_word(std::string_view("  GET\t/x\xc2\xa0"
                                 "HTTP/1.1\xe3\x80\x80z \r\n"),
                [&](std::string_view w) {
                  words.emplace_back(w);
                  return true;
                });
  EXPECT_EQ(words, (std::vector<std::string>{"GET", "/x", "HTTP/1.1", "z"}));
  words.clear();
  for_each_word(std::string_view("a b c"), [&](std::string_view w) {
    words.emplace_back(w);
    // False at the second word ends the walk, so "c" is not delivered.
    return words.size() < 2;
  });
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(trim_white_space(" \t value \xe2\x80\x83\r\n"), "value");
  // Only the ends are trimmed: the space between the two Thai letters stays.
  EXPECT_EQ(trim_white_space("\xe0\xb8\x81 \xe0\xb8\x81"), "\xe0\xb8\x81 \xe0\xb8\x81");
  EXPECT_EQ(trim_white_space(" \r\n"), "");
}

}  // namespace
}  // namespace rz
