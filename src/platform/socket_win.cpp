#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>
#include "platform/error_text.hpp"
#include "platform/socket.hpp"

namespace rz::platform {
namespace {

SOCKET socket_of(const ScopedSocket& socket) { return static_cast<SOCKET>(socket.get()); }

// Winsock is started once for the process and never stopped: sockets may be in use until the end.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string last_error_text() { return error_text(::WSAGetLastError()); }

// Child processes do not inherit it: a window process must not keep the status port open. Overlapped,
// as socket() makes them: Wine applies the receive and send time-outs only to such sockets.
ScopedSocket new_tcp_socket() {
  if (!winsock_started()) return ScopedSocket();
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return ScopedSocket(s == INVALID_SOCKET ? kInvalidHandle : static_cast<NativeHandle>(s));
}

DWORD to_milliseconds(std::chrono::milliseconds duration) {
  // 0 would mean "no time-out" to Winsock; the shortest real one is 1 ms.
  if (duration.count() <= 0) return 1;
  if (duration.count() > 0x7fffffff) return 0x7fffffff;
  return static_cast<DWORD>(duration.count());
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Receives and sends take an int length; larger buffers go in pieces.
int clamp_length(std::size_t size) { return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size); }

}  // namespace

bool SocketTraits::free(NativeHandle handle) noexcept {
  return ::closesocket(static_cast<SOCKET>(handle)) == 0;
}

Status Socket::set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) {
  const DWORD rcv = to_milliseconds(receive);
  const DWORD snd = to_milliseconds(send);
  if (::setsockopt(socket_of(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&rcv),
                   sizeof rcv) != 0 ||
      ::setsockopt(socket_of(handle_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&snd),
                   sizeof snd) != 0) {
    return fail(kSocketOption, last_error_text());
  }
  return {};
}

Result<std::size_t> Socket::receive(std::span<char> out) {
  const int n = ::recv(socket_of(handle_), out.data(), clamp_length(out.size()), 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  const int error = ::WSAGetLastError();
  if (error == WSAETIMEDOUT || error == WSAEWOULDBLOCK) return fail(kSocketTimeout);
  return fail(kSocketIo, error_text(error));
}

Result<std::size_t> Socket::send(std::string_view bytes) {
  const int n = ::send(socket_of(handle_), bytes.data(), clamp_length(bytes.size()), 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  const int error = ::WSAGetLastError();
  if (error == WSAETIMEDOUT || error == WSAEWOULDBLOCK) return fail(kSocketTimeout);
  return fail(kSocketIo, error_text(error));
}

void Socket::shutdown_send() {
  if (valid()) ::shutdown(socket_of(handle_), SD_SEND);
}

Result<Listener> Listener::bind_loopback_v4(std::uint16_t port, int backlog) {
  Listener listener;
  listener.handle_ = new_tcp_socket();
  if (!listener.valid()) return fail(kSocketBind, "socket: " + last_error_text());
  const SOCKET s = socket_of(listener.handle_);
  // Without it another program could bind the same port with SO_REUSEADDR and take our connections.
  const BOOL exclusive = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0) {
    return fail(kSocketBind, "exclusive address use: " + last_error_text());
  }
  const sockaddr_in address = loopback_address(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(kSocketBind, "bind: " + last_error_text());
  }
  if (::listen(s, backlog) != 0) return fail(kSocketBind, "listen: " + last_error_text());
  return listener;
}

Result<std::uint16_t> Listener::local_port() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(kSocketPort, last_error_text());
  }
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return fail(kSocketPort, "not an internet socket");
}

Result<AcceptedSocket> Listener::accept() {
  for (;;) {
    sockaddr_storage address{};
    int length = sizeof address;
    const SOCKET s = ::accept(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) {
      const int error = ::WSAGetLastError();
      // A connection reset before we took it is no failure of the listener.
      if (error == WSAEINTR || error == WSAECONNRESET) continue;
      return fail(kSocketAccept, error_text(error));
    }
    AcceptedSocket accepted{Socket(ScopedSocket(static_cast<NativeHandle>(s))), PeerFamily::kOther};
    // An accepted socket need not take the listener's "not inherited" (Wine's does not): a window
    // process started while a page's connection is open must not keep that connection. Where a
    // layered provider's socket is no real handle this fails; such a socket cannot be inherited anyway.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (address.ss_family == AF_INET) accepted.family = PeerFamily::kIpv4;
    if (address.ss_family == AF_INET6) accepted.family = PeerFamily::kIpv6;
    return accepted;
  }
}

Result<Socket> connect_loopback_v4(std::uint16_t port) {
  ScopedSocket handle = new_tcp_socket();
  if (!handle.is_valid()) return fail(kSocketConnect, "socket: " + last_error_text());
  const SOCKET s = socket_of(handle);
  const sockaddr_in address = loopback_address(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(kSocketConnect, last_error_text());
  }
  return Socket(std::move(handle));
}

}  // namespace rz::platform
