// What the sockets of both systems share: it is built on their own send().
#include "platform/socket.hpp"

namespace rz::platform {

Status Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const Result<std::size_t> sent = send(bytes);
    if (!sent) return fail(sent.error());
    bytes.remove_prefix(*sent);
  }
  return {};
}

}  // namespace rz::platform
