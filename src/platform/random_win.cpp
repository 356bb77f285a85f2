#include <windows.h>
// After windows.h: the generators' declarations need its types.
#include <bcrypt.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/random.hpp"

namespace rz::platform {

void random_bytes(std::span<std::uint8_t> out) {
  // Both calls take a 32-bit length; larger requests go in pieces.
  constexpr std::size_t kMaxChunk = std::numeric_limits<ULONG>::max();
  std::size_t done = 0;
  while (done < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min(out.size() - done, kMaxChunk));
    PUCHAR at = out.data() + done;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, at, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) &&
        !::RtlGenRandom(at, chunk)) {
      std::fprintf(stderr, "Error: the system random generator failed (error %lu)\n", ::GetLastError());
      std::_Exit(70);
    }
    done += chunk;
  }
}

}  // namespace rz::platform
