#pragma once
// Waiting on several sockets at once, for a server that serves many connections on one thread.
// POSIX: poll(2) and O_NONBLOCK. Windows: WSAPoll and FIONBIO.
#include <chrono>
#include <span>

#include "platform/socket.hpp"
#include "vocab/result.hpp"

namespace rz::platform {

inline constexpr std::string_view kSocketPoll = "socket-poll";  // the wait itself failed

struct PollItem {
  NativeHandle handle = kInvalidHandle;
  bool want_write = false;  // wait until a send can take bytes; otherwise until bytes can be read
  bool ready = false;       // set by poll_sockets; an error or hang-up counts as ready
};

// Waits until at least one item is ready or `timeout` has passed (an interruption returns early with
// nothing ready). Fails with kSocketPoll.
[[nodiscard]] Status poll_sockets(std::span<PollItem> items, std::chrono::milliseconds timeout);

// Makes receive, send and accept return at once instead of waiting: with nothing to read or no room
// to write they fail with kSocketTimeout (accept with kSocketAccept). Fails with kSocketOption.
[[nodiscard]] Status set_nonblocking(const Socket& socket);
[[nodiscard]] Status set_nonblocking(const Listener& listener);

}  // namespace rz::platform
