#include <algorithm>
#include <cctype>

#include "store/http_client.hpp"

namespace rz::store {

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() &&
        std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace rz::store
