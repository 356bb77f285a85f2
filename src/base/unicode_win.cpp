// The Unicode backend of Windows: the NFC check by the system's normalization functions, the full
// lower-case mapping by the tables generated from the Unicode character database (Windows has no
// full case mapping of its own, and there may be no ICU to load).
#include "base/unicode_backend.hpp"

#include <windows.h>

#include <climits>
#include <string>

#include "base/lower_case_table.hpp"

namespace rz::unicode::backend {
namespace {

// UTF-16 of well-formed UTF-8 that fits the system's int lengths.
std::optional<std::wstring> to_utf16(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int in_length = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_length, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_length, out.data(), length) !=
      length)
    return std::nullopt;
  return out;
}

// The NFC form of `text`, or empty when the system refuses it (a code point it cannot normalize).
std::optional<std::wstring> normalize_nfc(const std::wstring& text) {
  const int in_length = static_cast<int>(text.size());
  int capacity = NormalizeString(NormalizationC, text.data(), in_length, nullptr, 0);
  // The first answer is an estimate; a buffer too small says so and gives a new estimate.
  for (int attempt = 0; attempt < 10 && capacity > 0; ++attempt) {
    std::wstring out(static_cast<std::size_t>(capacity), L'\0');
    const int length = NormalizeString(NormalizationC, text.data(), in_length, out.data(), capacity);
    if (length > 0) {
      out.resize(static_cast<std::size_t>(length));
      return out;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    capacity = -length;
  }
  return std::nullopt;
}

}  // namespace

bool is_nfc(std::string_view text) {
  const std::optional<std::wstring> wide = to_utf16(text);
  if (!wide) return false;
  if (IsNormalizedString(NormalizationC, wide->data(), static_cast<int>(wide->size()))) return true;
  // A "no" from the quick check is confirmed by normalizing: it may answer no for a string that is in
  // fact normalized, and it answers no when it fails.
  const std::optional<std::wstring> normalized = normalize_nfc(*wide);
  return normalized && *normalized == *wide;
}

std::optional<std::string> to_lower_full(std::string_view text) { return to_lower_full_from_table(text); }

}  // namespace rz::unicode::backend
