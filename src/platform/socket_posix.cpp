/*
 * Implements the loopback listener, the client connection and the stream calls on BSD sockets. A
 * listener is created, bound and set listening in one step; after that its port can be read back
 * and accept gives each connection its own owning Socket. Every descriptor goes into an owner soon
 * after it is made, so an early return closes it. System errors become the module's codes, most
 * with the text of errno.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error_text.hpp"
#include "platform/socket.hpp"

namespace rz::platform {
namespace {

int fd_of(const ScopedSocket& socket) { return static_cast<int>(socket.get()); }

// Call it before anything else that may change errno, such as the close in a destructor.
std::string errno_text() { return error_text(errno); }

// Linux reports a passed SO_RCVTIMEO or SO_SNDTIMEO this way, and also a nonblocking socket that
// would have to wait, so callers get kSocketTimeout for both.
bool is_timeout_errno(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

timeval to_timeval(std::chrono::milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  // The rest below a second, in microseconds: 2500 ms gives 2 s and 500000 us. A duration of 0
  // gives 0 and 0, which the socket options take as no time-out.
  tv.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
  return tv;
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// close(2) must not be retried on EINTR on Linux: the descriptor is gone either way.
bool SocketTraits::free(NativeHandle handle) noexcept {
  return ::close(static_cast<int>(handle)) == 0 || errno == EINTR;
}

Status Socket::set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) {
  const timeval rcv = to_timeval(receive);
  const timeval snd = to_timeval(send);
  if (::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0 ||
      ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0) {
    return fail(kSocketOption, errno_text());
  }
  return {};
}

Result<std::size_t> Socket::receive(std::span<char> out) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(handle_), out.data(), out.size(), 0);
    // 0 is passed on as success and means end of stream; an empty `out` can give 0 as well.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (is_timeout_errno(errno)) return fail(kSocketTimeout);
    return fail(kSocketIo, errno_text());
  }
}

Result<std::size_t> Socket::send(std::string_view bytes) {
  for (;;) {
    // MSG_NOSIGNAL turns a vanished reader into EPIPE for this call, whatever the process does
    // with SIGPIPE. The system may take only part of the bytes.
    const ssize_t n = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (is_timeout_errno(errno)) return fail(kSocketTimeout);
    return fail(kSocketIo, errno_text());
  }
}

void Socket::shutdown_send() {
  if (valid()) ::shutdown(fd_of(handle_), SHUT_WR);
}

Result<Listener> Listener::bind_loopback_v4(std::uint16_t port, int backlog) {
  Listener listener;
  // Close-on-exec is set in the same call, leaving no moment in which a child started by another
  // thread could inherit the socket.
  listener.handle_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return fail(kSocketBind, "socket: " + errno_text());
  const int fd = fd_of(listener.handle_);
  const sockaddr_in address = loopback_address(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The text is built before `listener` is destroyed and closes the descriptor.
    return fail(kSocketBind, "bind: " + errno_text());
  }
  if (::listen(fd, backlog) != 0) return fail(kSocketBind, "listen: " + errno_text());
  return listener;
}

Result<std::uint16_t> Listener::local_port() const {
  // Large enough for an address of either family; the family decides below how it is read.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(kSocketPort, errno_text());
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return fail(kSocketPort, "not an internet socket");
}

Result<AcceptedSocket> Listener::accept() {
  for (;;) {
    sockaddr_storage address{};
    // accept4 overwrites the length, so each try starts with the full size again.
    socklen_t length = sizeof address;
    // On Linux an accepted socket does not take close-on-exec from its listener, so it is asked
    // for here.
    const int fd = ::accept4(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return fail(kSocketAccept, errno_text());
    }
    AcceptedSocket accepted{Socket(ScopedSocket(fd)), PeerFamily::kOther};
    if (address.ss_family == AF_INET) accepted.family = PeerFamily::kIpv4;
    if (address.ss_family == AF_INET6) accepted.family = PeerFamily::kIpv6;
    return accepted;
  }
}

Result<Socket> connect_loopback_v4(std::uint16_t port) {
  ScopedSocket handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!handle.is_valid()) return fail(kSocketConnect, "socket: " + errno_text());
  const int fd = fd_of(handle);
  // The move empties `handle`, so `fd` had to be read first. It stays open because `socket` owns
  // it now, and a failed connect closes it on return.
  Socket socket(std::move(handle));
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(kSocketConnect, errno_text());
  }
  return socket;
}

}  // namespace rz::platform
