/*
 * Waits on a set of sockets with one WSAPoll call and switches sockets to nonblocking mode. Each
 * item has its WSAPOLLFD at the same index, and the outcome is copied back by that index.
 */
#include <winsock2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/socket_poll.hpp"

namespace rz::platform {
namespace {

Status nonblocking(NativeHandle handle) {
  // FIONBIO takes a pointer to the mode: nonzero turns nonblocking on.
  u_long on = 1;
  if (::ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &on) != 0) {
    return fail(kSocketOption, error_text(::WSAGetLastError()));
  }
  return {};
}

}  // namespace

Status poll_sockets(std::span<PollItem> items, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = static_cast<SOCKET>(items[i].handle);
    fds[i].events = items[i].want_write ? POLLWRNORM : POLLRDNORM;
    items[i].ready = false;
  }
  // WSAPoll waits without limit on a negative time-out, so one is raised to 0, which only checks
  // the present state.
  const int wait = static_cast<int>(std::max<long long>(timeout.count(), 0));
  if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait) == SOCKET_ERROR) {
    return fail(kSocketPoll, error_text(::WSAGetLastError()));
  }
  // Errors and hang-ups arrive in `revents` without being asked for, so they make an item ready
  // too.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].ready = fds[i].revents != 0;
  return {};
}

Status set_nonblocking(const Socket& socket) { return nonblocking(socket.native_handle()); }
Status set_nonblocking(const Listener& listener) { return nonblocking(listener.native_handle()); }

}  // namespace rz::platform
