/*
 * Encodes, validates and trims UTF-8 by looking at byte values, with no locale involved.
 * utf8_sequence_length holds the rules for one sequence, and valid_utf8 walks a text by the
 * lengths it returns. white_space_at does the same for trim_white_space: 0 means no match,
 * otherwise the length is the distance to move on.
 */
#include "base/utf8.hpp"

namespace rz {

// The char8_t string makes std::filesystem read the bytes as UTF-8; a plain char string would be
// read in the native narrow encoding, which on Windows is a code page.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes 0xE0|0x02, 0x80|0x02 and 0x80|0x2C, the bytes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `at` must lie below text.size(), because the lead byte is read before any length test.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  const unsigned char second = byte(at + 1);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t white_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto c0 = static_cast<unsigned char>(text[at]);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  // Past the end this yields 0, which matches none of the patterns below, so a cut-off sequence
  // counts as no white space.
  const auto byte = [&](std::size_t k) -> unsigned {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0U;
  };
  if (c0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
  if (c0 == 0xE2 && byte(1) == 0x80) {
    const unsigned b = byte(2);
    if ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF)
      return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t space = white_space_at(text, start);
    if (space == 0) break;
    start += space;
  }
  // Walk forward so that multi-byte white space at the end is found from its first byte.
  std::size_t end = start;
  // For " a b " start is 1 and `end` moves to 2, then 4, giving "a b". White space alone leaves
  // end equal to start, an empty view.
  std::size_t i = start;
  while (i < text.size()) {
    const std::size_t space = white_space_at(text, i);
    if (space == 0) {
      // One byte is enough even inside a longer character, since no continuation byte starts white
      // space.
      ++i;
      end = i;
    } else {
      i += space;
    }
  }
  return text.substr(start, end - start);
}

}  // namespace rz
