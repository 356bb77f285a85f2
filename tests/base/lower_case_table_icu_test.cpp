// The generated lower-case tables against ICU (unicode::to_lower_full of the Linux build) for every
// code point, alone and in the contexts that decide the final sigma: after a cased letter, between a
// cased letter and the sigma, and after the sigma.
#include "base/lower_case_table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace rz::unicode {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// Compares the texts in batches: each text is followed by a space, which is neither cased nor
// case-ignorable, so no text's final sigma can see into its neighbour and the batch maps as its texts
// do one by one. A batch that differs is compared text by text to name the code points.
TEST(LowerCaseTable, SameAsIcuForEveryCodePoint) {
  constexpr char32_t kBatch = 1024;
  const std::string sigma = "\xCE\xA3";  // GREEK CAPITAL LETTER SIGMA
  const auto contexts = [&](char32_t c) {
    const std::string x = utf8(c);
    return std::vector<std::string>{x, x + sigma, "A" + x + sigma, "A" + sigma + x};
  };
  int mismatches = 0;
  for (char32_t first = 0; first <= 0x10FFFF; first += kBatch) {
    std::string batch;
    batch.reserve(kBatch * 24);
    for (char32_t c = first; c < first + kBatch && c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates have no UTF-8 form
      const std::string x = utf8(c);
      batch.append(x).append(" ");
      batch.append(x).append(sigma).append(" ");
      batch.append("A").append(x).append(sigma).append(" ");
      batch.append("A").append(sigma).append(x).append(" ");
    }
    if (to_lower_full_from_table(batch) == to_lower_full(batch)) continue;
    for (char32_t c = first; c < first + kBatch && c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      for (const std::string& text : contexts(c)) {
        const auto expected = to_lower_full(text);
        const auto actual = to_lower_full_from_table(text);
        if (actual == expected) continue;
        char where[16];
        std::snprintf(where, sizeof where, "U+%04X", static_cast<unsigned>(c));
        ADD_FAILURE() << where << " in \"" << text << "\": table \"" << actual.value_or("(none)")
                      << "\", ICU \"" << expected.value_or("(none)") << "\"";
        if (++mismatches == 20) FAIL() << "stopped after 20 mismatches";
      }
    }
  }
}

TEST(LowerCaseTable, RefusesIllFormedText) {
  EXPECT_EQ(to_lower_full_from_table("A\xC3\x28"), std::nullopt);
  EXPECT_EQ(to_lower_full_from_table("\xED\xA0\x80"), std::nullopt);
  EXPECT_EQ(to_lower_full_from_table(""), std::optional<std::string>(""));
}

}  // namespace
}  // namespace rz::unicode
