#pragma once
#include <cstddef>
#include <string>

namespace rz {

// 2n lower-case hexadecimal digits from n bytes of the system's cryptographic generator.
// n = 16: launcher token and request nonces; 32: device secret; 6: suffix of temporary names.
std::string random_hex(std::size_t n);

}  // namespace rz
