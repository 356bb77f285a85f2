/*
 * Fills the span from getrandom(2), carrying on after short reads and interruptions, and ends the
 * process on any other error.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error_text.hpp"
#include "platform/random.hpp"

namespace rz::platform {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "Error: the system random generator failed: %s\n", error_text(errno).c_str());
      // _Exit runs no atexit handlers or static destructors, so nothing else executes without its
      // random bytes.
      std::_Exit(70);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace rz::platform
