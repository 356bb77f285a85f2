/*
 * Waits on a set of sockets with one poll(2) call and switches sockets to nonblocking mode. The
 * items and the pollfd array share their indexes, which is how results find their way back.
 */
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/socket_poll.hpp"

namespace rz::platform {
namespace {

Status nonblocking(NativeHandle handle) {
  const int fd = static_cast<int>(handle);
  const int flags = ::fcntl(fd, F_GETFL);
  // The flags already set are read first and kept, as F_SETFL replaces them all.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(kSocketOption, error_text(errno));
  }
  return {};
}

}  // namespace

Status poll_sockets(std::span<PollItem> items, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = static_cast<int>(items[i].handle);
    fds[i].events = items[i].want_write ? POLLOUT : POLLIN;
    items[i].ready = false;
  }
  const int waited =
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(timeout.count(), 0)));
  if (waited < 0) {
    // The `ready` flags were cleared above, so the caller sees nothing ready.
    if (errno == EINTR) return {};
    return fail(kSocketPoll, error_text(errno));
  }
  for (std::size_t i = 0; i < items.size(); ++i) items[i].ready = fds[i].revents != 0;
  return {};
}

Status set_nonblocking(const Socket& socket) { return nonblocking(socket.native_handle()); }
Status set_nonblocking(const Listener& listener) { return nonblocking(listener.native_handle()); }

}  // namespace rz::platform
