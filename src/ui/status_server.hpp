#pragma once
// The loopback status server: a minimal HTTP/1.1 server on 127.0.0.1 that serves the status page,
// the snapshot JSON and the three commands to the launcher's own window, and refuses everything else.
// Every request must carry the exact loopback Host, no foreign Origin, and the per-run launcher token.
// A command is stored with the prompt id of its "X-Launcher-Prompt" header (0 when it has none or
// one that is not a decimal number); the answers do not depend on it.
//
// Start-up uses it in this order:
//   auto listener = bind_status_listener();          // "ui-start-failed" on failure
//   std::string token = make_launcher_token();
//   std::string url = status_page_url(listener->port, token);
//   start_status_server({std::move(*listener), token, snapshot, commands, log});  // thread is detached
//
// answer_status_request() is the whole request handling on bytes alone; the server feeds it what
// each connection has sent and writes back what it returns.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/log_sink.hpp"
#include "platform/socket.hpp"
#include "ui/status_snapshot.hpp"
#include "vocab/result.hpp"

namespace rz::ui {

inline constexpr std::string_view kUiStartFailed = "ui-start-failed";
// Logged when one turn of the serving loop ran into an exception; its connections are dropped and
// the server goes on.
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

// Binds "127.0.0.1:0" with a backlog of kStatusListenBacklog and reads the chosen port back. Fails with
// "ui-start-failed" (the detail names the step).
[[nodiscard]] Result<StatusListener> bind_status_listener();

// 32 lower-case hexadecimal digits from 16 bytes of the system's cryptographic generator (the process
// stops if the generator fails). Kept in memory only.
std::string make_launcher_token();

// "http://127.0.0.1:" port "/?token=" token: the address the status window loads.
std::string status_page_url(std::uint16_t port, std::string_view token);
// True for a url of the form status_page_url gives (any port, a token of lower-case hex digits).
bool is_status_page_url(std::string_view url);

// What judging one request needs besides its bytes. The views must outlive the call.
struct StatusRequestContext {
  std::string_view token;
  std::string_view expected_host;            // "127.0.0.1:" port
  std::string_view expected_origin;          // "http://127.0.0.1:" port
  const SharedSnapshot* snapshot = nullptr;  // read for "/state"; null answers "{}"
  CommandSlot* commands = nullptr;           // written by the command paths; null drops the command
};

enum class StatusVerdict {
  kNeedMore,  // the head is not complete yet: wait for more bytes
  kClose,     // close without an answer (nothing readable, bytes that are not UTF-8, a cut-off head)
  kAnswer,    // send `bytes`, then close
};

struct StatusReply {
  StatusVerdict verdict = StatusVerdict::kNeedMore;
  std::string bytes;  // the whole answer (head and body) when the verdict is kAnswer
};

// The server's request handling without its socket: `received` is every byte the connection has sent
// so far, at most kStatusHeadCap of them; `ended` says that no more will come (the peer closed its
// side, or the cap was reached). Parses the request line and the headers, runs the Host, Origin and
// token checks in that order, routes, and builds the answer bytes exactly as the server sends them.
// A "/state" takes the snapshot lock and a command path stores into the slot, as the server does;
// nothing else has side effects. kNeedMore is never returned when `ended` is true.
[[nodiscard]] StatusReply answer_status_request(std::string_view received, bool ended,
                                                const StatusRequestContext& context);

// Everything the server thread owns.
struct StatusServerSetup {
  StatusListener listener;
  std::string token;
  std::shared_ptr<SharedSnapshot> snapshot;
  std::shared_ptr<CommandSlot> commands;
  // Where a turn that failed unexpectedly is logged; standard error when null.
  std::shared_ptr<LogSink> log;
  // What the connections' deadlines are measured on.
  Clock& clock = system_clock();
};

// Open connections at most; a new connection beyond it closes the oldest one still sending its head.
inline constexpr std::size_t kStatusMaxConnections = 256;

// One thread serves every connection at once: a poll loop over the listener and the open
// connections, each with its own deadline for the head and for the answer, so a client that sends
// nothing holds only its own connection.
class StatusServer {
 public:
  explicit StatusServer(StatusServerSetup setup);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The serving loop; never returns. Accept and poll failures are ignored and the loop goes on; a
  // turn that throws is logged as kStatusConnectionFailed and its open connections are dropped.
  [[noreturn]] void run();

  // One turn of the loop: waits at most `wait` for something to do, then accepts, reads, answers
  // and closes what is ready (tools and tests drive the loop themselves).
  void turn(std::chrono::milliseconds wait);

 private:
  struct Connection;

  StatusListener listener_;
  std::uint16_t port_;
  std::string token_;
  std::string expected_host_;
  std::string expected_origin_;
  std::shared_ptr<SharedSnapshot> snapshot_;
  std::shared_ptr<CommandSlot> commands_;
  std::vector<Connection> connections_;
  std::shared_ptr<LogSink> log_;
  Clock& clock_;
};

// Starts the server on a new thread that runs until the process ends (it is never joined). Fails with
// "ui-start-failed" when the thread cannot be created.
[[nodiscard]] Status start_status_server(StatusServerSetup setup);

}  // namespace rz::ui
