#pragma once
// TCP sockets on the loopback interface: a listener for the status server and a client connection for
// tools and tests. Handles are move-only and closed by their destructor.
// Windows: Winsock (SOCKET handles; the seam starts Winsock once on first use).
// POSIX: BSD sockets (file descriptors); sends never raise SIGPIPE.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "platform/scoped_fd.hpp"
#include "vocab/result.hpp"

namespace rz::platform {

// Failure codes of this module.
inline constexpr std::string_view kSocketBind = "socket-bind";        // socket, bind or listen failed
inline constexpr std::string_view kSocketPort = "socket-port";        // the bound port could not be read
inline constexpr std::string_view kSocketAccept = "socket-accept";    // accept failed
inline constexpr std::string_view kSocketOption = "socket-option";    // a time-out could not be set
inline constexpr std::string_view kSocketTimeout = "socket-timeout";  // a receive or send time-out passed
inline constexpr std::string_view kSocketIo = "socket-io";  // reset, closed for writing, other errors
inline constexpr std::string_view kSocketConnect = "socket-connect";  // a client connect failed

// POSIX: close(2); Windows: closesocket (the seam's sockets are SOCKET values, not HANDLEs).
struct SocketTraits {
  static constexpr NativeHandle kInvalid = kInvalidHandle;  // INVALID_SOCKET on Windows
  static bool free(NativeHandle handle) noexcept;
};

using ScopedSocket = ScopedGeneric<SocketTraits>;

// The address family of an accepted peer.
enum class PeerFamily { kIpv4, kIpv6, kOther };

// One connected stream socket.
class Socket {
 public:
  Socket() = default;
  explicit Socket(ScopedSocket handle) noexcept : handle_(std::move(handle)) {}

  bool valid() const { return handle_.is_valid(); }
  // The system's handle, for waiting on several sockets at once (socket_poll.hpp).
  NativeHandle native_handle() const { return handle_.get(); }

  // Sets the receive and send time-outs (SO_RCVTIMEO / SO_SNDTIMEO). Fails with "socket-option".
  [[nodiscard]] Status set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);

  // Reads at most out.size() bytes; 0 means the peer has closed its side. Fails with "socket-timeout"
  // when the receive time-out passed first, else "socket-io".
  [[nodiscard]] Result<std::size_t> receive(std::span<char> out);

  // One send call: returns how many bytes the system took (at least one). Fails with "socket-timeout"
  // when the send time-out passed first, else "socket-io".
  [[nodiscard]] Result<std::size_t> send(std::string_view bytes);

  // Sends every byte (looping over partial sends). Fails with "socket-timeout" or "socket-io".
  [[nodiscard]] Status send_all(std::string_view bytes);

  // Ends the sending direction (the peer reads end of stream); the socket stays open for reading.
  void shutdown_send();

  // Closes the socket now; later calls do nothing.
  void close() { handle_.reset(); }

 private:
  ScopedSocket handle_;
};

struct AcceptedSocket {
  Socket socket;
  PeerFamily family = PeerFamily::kOther;
};

// A listening TCP socket.
class Listener {
 public:
  Listener() = default;

  // Binds to 127.0.0.1:`port` (0: the system picks a free port) and listens with `backlog`.
  // Fails with "socket-bind".
  [[nodiscard]] static Result<Listener> bind_loopback_v4(std::uint16_t port, int backlog);

  // The port the socket is bound to, read back from the system. Fails with "socket-port".
  [[nodiscard]] Result<std::uint16_t> local_port() const;

  // Waits for the next connection (retrying on interruption). Fails with "socket-accept".
  [[nodiscard]] Result<AcceptedSocket> accept();

  bool valid() const { return handle_.is_valid(); }
  NativeHandle native_handle() const { return handle_.get(); }

 private:
  ScopedSocket handle_;
};

// Client side: connects to 127.0.0.1:`port`. Fails with "socket-connect".
[[nodiscard]] Result<Socket> connect_loopback_v4(std::uint16_t port);

}  // namespace rz::platform
