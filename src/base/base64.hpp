#pragma once
// Standard Base64 (RFC 4648 alphabet with "=" padding).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rz {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict decode: the standard alphabet, the padding required and canonical (unused bits zero), no
// white space or other characters anywhere. Empty when the text is not such Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace rz
