// The system-independent part of base/unicode.hpp; the NFC check and the lower-case mapping are in
// the backend of each system (unicode_icu.cpp, unicode_win.cpp).
#include "base/unicode.hpp"

#include "base/utf8.hpp"

namespace rz::unicode {

std::optional<std::size_t> count_scalars(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      ++count;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return std::nullopt;
    pos += length;
    ++count;
  }
  return count;
}

}  // namespace rz::unicode
