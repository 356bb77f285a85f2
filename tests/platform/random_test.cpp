#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace rz::platform {
namespace {

TEST(Random, FillsTheWholeBufferWithFreshBytes) {
  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);

  // A large request is filled to its last byte: no run of 64 zero bytes anywhere in it.
  std::vector<std::uint8_t> large(1 << 20, 0);
  random_bytes(large);
  const std::vector<std::uint8_t> zeros(64, 0);
  EXPECT_EQ(std::search(large.begin(), large.end(), zeros.begin(), zeros.end()), large.end());
  random_bytes(std::span<std::uint8_t>());  // nothing to fill is no error
}

}  // namespace
}  // namespace rz::platform
