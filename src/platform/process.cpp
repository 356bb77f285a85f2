// What the processes of both systems share: it is built on their own read().
#include "platform/process.hpp"

namespace rz::platform {

bool PipeReader::read_exact(std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const long n = read(buffer.subspan(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace rz::platform
