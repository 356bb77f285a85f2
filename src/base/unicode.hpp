#pragma once
// Unicode facilities: scalar counting, the NFC check and the full lower-case mapping. All
// functions take and return UTF-8; the UTF-8 checks themselves are in base/utf8.hpp.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rz::unicode {

// The number of Unicode scalar values in `text`, or empty when it is not well-formed UTF-8.
std::optional<std::size_t> count_scalars(std::string_view text);

// True when well-formed `text` equals its Normalization Form C. False for ill-formed UTF-8, which
// has no normal form.
bool is_nfc(std::string_view text);

// Full lower-case mapping with the root locale (language-independent rules): one-to-many mappings
// ("İ" becomes "i" + U+0307) and the context rule that makes a capital sigma at the end of a word a
// final small sigma ("ΑΣ" becomes "ας"). Empty for ill-formed UTF-8. ASCII text takes a fast path.
std::optional<std::string> to_lower_full(std::string_view text);

}  // namespace rz::unicode
