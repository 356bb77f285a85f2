// The system-independent part of base/unicode.hpp: ASCII and ill-formed text are answered here, the
// rest of the NFC check and of the lower-case mapping by the backend of each system
// (unicode_icu.cpp, unicode_win.cpp).
#include "base/unicode.hpp"

#include "base/unicode_backend.hpp"
#include "base/utf8.hpp"

namespace rz::unicode {
namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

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

bool is_nfc(std::string_view text) {
  if (is_ascii(text)) return true;
  return valid_utf8(text) && backend::is_nfc(text);
}

std::optional<std::string> to_lower_full(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (!valid_utf8(text)) return std::nullopt;
  return backend::to_lower_full(text);
}

}  // namespace rz::unicode
