/*
 * Draws n bytes from the platform's random source and returns them as hex text.
 */
#include "base/random_hex.hpp"

#include <vector>

#include "base/hex.hpp"
#include "platform/random.hpp"

namespace rz {

std::string random_hex(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  platform::random_bytes(bytes);
  return hex(bytes);
}

}  // namespace rz
