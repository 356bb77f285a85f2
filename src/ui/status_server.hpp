#pragma once
// The loopback status server: a minimal HTTP/1.1 server on 127.0.0.1 that serves the status page,
// the snapshot JSON and the three commands to the launcher's own window, and refuses everything else.
// Every request must carry the exact loopback Host, no foreign Origin, and the per-run launcher token.
//
// Start-up uses it in this order:
//   auto listener = bind_status_listener();          // "ui-start-failed" on failure
//   std::string token = make_launcher_token();
//   std::string url = status_page_url(listener->port, token);
//   start_status_server({std::move(*listener), token, snapshot, commands, log});  // thread is detached
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/log_sink.hpp"
#include "base/result.hpp"
#include "platform/socket.hpp"
#include "ui/status_snapshot.hpp"

namespace rz::ui {

inline constexpr std::string_view kUiStartFailed = "ui-start-failed";
// Logged when answering one connection ran into an exception; the server goes on with the next.
inline constexpr std::string_view kStatusConnectionFailed = "status-connection-failed";
inline constexpr int kStatusListenBacklog = 128;
// Per-connection receive and send time-outs: how long one client can hold the server.
inline constexpr std::chrono::milliseconds kStatusIoTimeout{2000};
// The reader's buffer and the cap on the whole request head (request line and headers).
inline constexpr std::size_t kStatusReadBuffer = 8192;
inline constexpr std::size_t kStatusHeadCap = 16384;

struct StatusListener {
  platform::Listener listener;
  std::uint16_t port = 0;
};

// Binds "127.0.0.1:0" with a backlog of kStatusListenBacklog and reads the chosen port back. Fails
// with kUiStartFailed (the detail names the call that failed).
[[nodiscard]] Result<StatusListener> bind_status_listener();

// 32 lower-case hexadecimal digits from 16 bytes of the system's cryptographic generator (the process
// stops if the generator fails). Kept in memory only.
std::string make_launcher_token();

// "http://127.0.0.1:" port "/?token=" token: the address the status window loads.
std::string status_page_url(std::uint16_t port, std::string_view token);

// Everything the server thread owns.
struct StatusServerSetup {
  StatusListener listener;
  std::string token;
  std::shared_ptr<SharedSnapshot> snapshot;
  std::shared_ptr<CommandSlot> commands;
  // Where a connection that failed unexpectedly is logged; standard error when null.
  std::shared_ptr<LogSink> log;
};

class StatusServer {
 public:
  explicit StatusServer(StatusServerSetup setup);

  std::uint16_t port() const { return port_; }

  // The accept loop; never returns. Accept failures are ignored and the loop accepts again; a
  // connection whose handling throws is logged as kStatusConnectionFailed and dropped.
  [[noreturn]] void run();

  // Accepts one connection and answers it (tools and tests drive the loop themselves).
  void serve_one();

  // Answers one accepted connection start to finish and closes it.
  void handle(platform::Socket connection, platform::PeerFamily family);

 private:
  StatusListener listener_;
  std::uint16_t port_;
  std::string token_;
  std::string expected_host_;
  std::string expected_origin_;
  std::shared_ptr<SharedSnapshot> snapshot_;
  std::shared_ptr<CommandSlot> commands_;
  std::shared_ptr<LogSink> log_;
};

// Starts the server on a new thread that runs until the process ends (it is never joined). Fails with
// "ui-start-failed" when the thread cannot be created.
[[nodiscard]] Status start_status_server(StatusServerSetup setup);

}  // namespace rz::ui
