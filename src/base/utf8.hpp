#pragma once
// UTF-8 checks for text that arrives from outside, and paths made from UTF-8 text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace rz {

// A path from UTF-8 text (package paths and version names are UTF-8 on every platform).
std::filesystem::path path_from_utf8(std::string_view text);

// True when `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF, not a surrogate) to `out`.
void append_utf8(std::string& out, char32_t c);

// Length in bytes of the well-formed UTF-8 sequence that starts at `at`, or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Splits the valid UTF-8 `text` at runs of Unicode White_Space (U+0009-U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and calls `word` for each non-empty
// piece in order, until it returns false.
template <class Visit>
void for_each_word(std::string_view text, Visit word);

// Length in bytes of the white space that starts at `at` in the valid UTF-8 `text`; 0 if none does.
std::size_t white_space_at(std::string_view text, std::size_t at);

// `text` without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

template <class Visit>
void for_each_word(std::string_view text, Visit word) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size()) {
      const std::size_t space = white_space_at(text, i);
      if (space == 0) break;
      i += space;
    }
    if (i >= text.size()) return;
    const std::size_t start = i;
    while (i < text.size() && white_space_at(text, i) == 0) ++i;
    if (!word(text.substr(start, i - start))) return;
  }
}

}  // namespace rz
