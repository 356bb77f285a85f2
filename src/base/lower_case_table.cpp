/*
 * Lower-cases UTF-8 text by table lookup: the whole text is decoded into code points, then each is
 * mapped and encoded again. Decoding comes first because the choice of a final form looks at
 * neighbours on both sides, in the source text and not in the output. The lookups are binary
 * searches, so the included tables must be sorted by code point. Ill-formed input ends the call
 * with no result before any output is built.
 */
#include "base/lower_case_table.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/utf8.hpp"

namespace rz::unicode {
namespace {

struct LowerMapping {
  char32_t from;
  std::uint8_t length;
  char32_t to[3];
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "base/lower_case_data.inc"

const LowerMapping* find_mapping(std::span<const LowerMapping> table, char32_t c) {
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const LowerMapping& m, char32_t key) { return m.from < key; });
  return it != table.end() && it->from == c ? &*it : nullptr;
}

bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) {
  // Finds the first range that starts after c, so the one before it is the only candidate; this
  // needs ranges that are sorted and do not overlap.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t key, const CodePointRange& r) { return key < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

// The final sigma rule of the Unicode standard's default case conversion looks past case-ignorable
// code points for a cased letter; a code point that is both counts as ignorable.
enum class Beside { kIgnorable, kCasedLetter, kOther };

Beside classify(char32_t c) {
  if (in_ranges(kCaseIgnorable, c)) return Beside::kIgnorable;
  return in_ranges(kCased, c) ? Beside::kCasedLetter : Beside::kOther;
}

bool cased_before(const std::vector<char32_t>& text, std::size_t at) {
  for (std::size_t i = at; i-- > 0;) {
    const Beside kind = classify(text[i]);
    if (kind != Beside::kIgnorable) return kind == Beside::kCasedLetter;
  }
  return false;
}

bool cased_after(const std::vector<char32_t>& text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const Beside kind = classify(text[i]);
    if (kind != Beside::kIgnorable) return kind == Beside::kCasedLetter;
  }
  return false;
}

char32_t decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead;
  // Masks the length marker off the lead byte; each later byte then adds six bits. For C3 89 the
  // mask is 0x1F, which leaves 3, and (3 << 6) | 9 gives U+00C9.
  char32_t c = lead & (0xFF >> (bytes.size() + 1));
  for (std::size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return c;
}

}  // namespace

std::optional<std::string> to_lower_full_from_table(std::string_view text) {
  std::vector<char32_t> code_points;
  code_points.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return std::nullopt;
    code_points.push_back(decode(text.substr(pos, length)));
    pos += length;
  }
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    const LowerMapping* mapping = find_mapping(kFinalFormMappings, c);
    // A final form needs a cased letter before it and none after; otherwise the ordinary table
    // decides, and a code point found in neither is copied unchanged.
    if (mapping == nullptr || !cased_before(code_points, i) || cased_after(code_points, i))
      mapping = find_mapping(kLowerMappings, c);
    if (mapping == nullptr) {
      append_utf8(out, c);
      continue;
    }
    for (std::uint8_t k = 0; k < mapping->length; ++k) append_utf8(out, mapping->to[k]);
  }
  return out;
}

std::string_view lower_case_table_version() { return kTableUnicodeVersion; }

}  // namespace rz::unicode
