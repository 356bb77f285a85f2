// The window process's request reader over arbitrary bytes delivered in arbitrary pieces.
//
// Input: one byte choosing the read sizes, then the bytes the launcher would have written.
// Properties:
//  - The requests read are those of a plain model: split at LF, stop at the first line over the
//    limit, without LF or not parsing; whatever the pieces the bytes come in.
//  - A request read encodes to a line that parses back to the same request.
//  - The url and pairing checks keep their promises on every request read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/loopback_url.hpp"
#include "fuzz_check.hpp"
#include "ui/window_request.hpp"

namespace {

using rz::ui::WindowRequest;

constexpr std::string_view kOrigin = "https://member.example";

std::vector<WindowRequest> model(std::string_view bytes) {
  std::vector<WindowRequest> out;
  for (;;) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos || lf + 1 > rz::ui::kMaxRequestLine) return out;
    auto request = rz::ui::parse_request_line(bytes.substr(0, lf));
    if (!request) return out;
    out.push_back(std::move(*request));
    bytes.remove_prefix(lf + 1);
  }
}

// Reads everything, `piece(i)` giving the size of the i-th read (at least 1).
template <class Piece>
std::vector<WindowRequest> read_all(std::string_view bytes, Piece piece) {
  std::size_t at = 0;
  std::size_t reads = 0;
  rz::ui::RequestReader reader([&](std::span<std::byte> out) -> long {
    if (at == bytes.size()) return 0;
    std::size_t n = std::min({piece(reads++), out.size(), bytes.size() - at});
    if (n == 0) n = 1;
    std::memcpy(out.data(), bytes.data() + at, n);
    at += n;
    return static_cast<long>(n);
  });
  std::vector<WindowRequest> out;
  while (auto request = reader.next()) out.push_back(std::move(*request));
  RZ_FUZZ_CHECK(!reader.next());  // stopped for good
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned pattern = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::vector<WindowRequest> expected = model(bytes);
  RZ_FUZZ_CHECK(read_all(bytes, [](std::size_t) { return std::size_t{1} << 20; }) == expected);
  RZ_FUZZ_CHECK(read_all(bytes, [&](std::size_t i) { return 1 + (pattern * (i + 1)) % 97; }) == expected);

  for (const WindowRequest& request : expected) {
    if (auto line = rz::ui::encode_request_line(request)) {
      RZ_FUZZ_CHECK(!line->empty() && line->back() == '\n' && line->size() <= rz::ui::kMaxRequestLine);
      RZ_FUZZ_CHECK(rz::ui::parse_request_line(std::string_view(*line).substr(0, line->size() - 1)) ==
                    request);
    }
    if (rz::ui::is_allowed_url(request.url, kOrigin)) {
      RZ_FUZZ_CHECK(request.url.size() <= rz::ui::kMaxUrlBytes);
      for (const char c : request.url) {
        RZ_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
      }
      RZ_FUZZ_CHECK(request.url.starts_with(std::string(kOrigin) + "/") ||
                    request.url.starts_with(rz::kLoopbackUrlPrefix));
    }
    if (auto header = rz::ui::pair_header_value(request, kOrigin)) {
      RZ_FUZZ_CHECK(rz::ui::is_pairing_value(*header));
      RZ_FUZZ_CHECK(request.url == std::string(kOrigin) + std::string(rz::ui::kSignInPath));
    }
  }
  return 0;
}
