#pragma once
// The operating system's cryptographic random generator.
// Windows: BCryptGenRandom with the system-preferred generator, then RtlGenRandom.
// POSIX: getrandom(2).
// There is no fallback to a weaker source: if the generator fails the process prints a message that
// begins "Error: " to standard error and stops.
#include <cstdint>
#include <span>

namespace rz::platform {

void random_bytes(std::span<std::uint8_t> out);

}  // namespace rz::platform
