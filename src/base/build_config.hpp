#pragma once
// Settings fixed when the launcher is built (CMake cache variables of the same names).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vocab/result.hpp"

namespace rz::build {

// RZ_SERVICE_ORIGIN, e.g. "https://member.example".
std::string_view service_origin();
// RZ_PACKAGE_PUBLIC_KEY: 64 lower-case hexadecimal digits.
std::string_view package_public_key_hex();
// RZ_LAUNCHER_VERSION, "1.0.10" by default.
std::string_view launcher_version();
// RZ_EDITIONS: the edition labels this launcher knows.
std::span<const std::string_view> editions();
// RZ_EDITION: the edition this launcher expects a package to carry.
std::string_view edition();
// RZ_SERVICE_CA_FILE: an extra CA bundle for the service; always empty in release builds.
std::string_view service_ca_file();
bool is_release_build();

using PublicKey = std::array<std::uint8_t, 32>;

// Decodes the 64-digit key text; anything else fails with "bad-hex".
[[nodiscard]] Result<PublicKey> decode_public_key(std::string_view hex_text);

}  // namespace rz::build
