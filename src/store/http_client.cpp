/*
 * Finds an answer's header by a linear scan over the received lines.
 */
#include "store/http_client.hpp"

#include <algorithm>
#include <cctype>

namespace rz::store {

bool same_header_name(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads a.size() characters from `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Without the casts, a negative char would be undefined behaviour in std::tolower.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_header_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace rz::store
