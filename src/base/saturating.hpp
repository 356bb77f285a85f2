#pragma once
#include <cstdint>
#include <limits>

namespace rz {

// a + b, or the largest value when the sum does not fit: byte counters that must never wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace rz
