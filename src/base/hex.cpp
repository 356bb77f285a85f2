#include "base/hex.hpp"

#include <array>

namespace rz {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

constexpr int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string hex(std::string_view bytes) {
  return hex(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail(kBadHex);
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail(kBadHex);
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool decode_lower_hex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  // A table and no branches per digit: manifests decode a digest per file with it. 0x10 marks a
  // character that is not a lower-case digit.
  static constexpr auto kValue = [] {
    std::array<std::uint8_t, 256> value{};
    value.fill(0x10);
    for (int c = 0; c < 256; ++c) {
      const int n = nibble(static_cast<char>(c));
      if (n >= 0) value[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(n);
    }
    return value;
  }();
  unsigned bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned hi = kValue[static_cast<unsigned char>(text[2 * i])];
    const unsigned lo = kValue[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return (bad & 0x10) == 0;
}

bool is_lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  // Branch-free over the characters: manifests check two digests per file with it.
  unsigned bad = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    bad |= static_cast<unsigned>(
        !((static_cast<unsigned>(u - '0') < 10u) | (static_cast<unsigned>(u - 'a') < 6u)));
  }
  return bad == 0;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace rz
