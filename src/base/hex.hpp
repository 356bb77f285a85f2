#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocab/result.hpp"

namespace rz {

// The failure of every decoder here.
inline constexpr std::string_view kBadHex = "bad-hex";

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);

// Decodes lower-case hexadecimal ("0"-"9", "a"-"f" only). An odd length or any other character
// fails with "bad-hex".
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// Decodes exactly 2 * out.size() lower-case hexadecimal digits into `out`; false (and `out` left
// unspecified) for any other text.
bool decode_lower_hex(std::string_view text, std::span<std::uint8_t> out);

// True when text is exactly `digits` lower-case hexadecimal digits.
bool is_lower_hex(std::string_view text, std::size_t digits);

// True for "0"-"9", "a"-"f" and "A"-"F".
bool is_hex_digit(char c);

}  // namespace rz
