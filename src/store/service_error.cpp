#include "store/service_error.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"

namespace rz::store {
namespace {

// `value` is header text (ASCII), where Unicode white space is exactly space, tab and CR, LF, VT, FF.
std::optional<std::uint32_t> parse_hint(std::string_view value) {
  value = trim_white_space(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kMaxRetryHintSeconds));
}

// Header text: visible ASCII, spaces and tabs. A value with other bytes is skipped, not read.
bool is_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7f);
  });
}

}  // namespace

std::optional<std::uint32_t> retry_hint_from(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers)
    if (same_header_name(h.name, "Retry-After") && is_text(h.value)) return parse_hint(h.value);
  return std::nullopt;
}

ServiceError error_for_status(int status, const std::vector<HttpHeader>& headers) {
  std::string detail = "status " + std::to_string(status);
  if (status >= 400 && status < 500 && status != 429)
    return ServiceError::rejected(kHttp4xx, std::move(detail));
  return ServiceError::temporary(std::move(detail), retry_hint_from(headers));
}

}  // namespace rz::store
