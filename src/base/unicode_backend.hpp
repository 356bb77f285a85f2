#pragma once
// What each system's Unicode backend (unicode_icu.cpp, unicode_win.cpp) gives base/unicode.cpp,
// which takes ASCII and ill-formed text itself: both take well-formed UTF-8 with at least one
// character beyond ASCII.
#include <optional>
#include <string>
#include <string_view>

namespace rz::unicode::backend {

bool is_nfc(std::string_view text);
std::optional<std::string> to_lower_full(std::string_view text);

}  // namespace rz::unicode::backend
