/*
 * Drives a fake browser engine over one loopback TCP connection: a listener accepts the engine,
 * and each exchange then sends one text line and reads the answer back. The event methods join
 * their fields, pass the line to command() and turn the reply into a bool, while calls() runs an
 * exchange of its own because its answer spans several lines. One mutex covers the socket and the
 * read buffer, so no caller can take another's reply. wait_for_engine() has to accept a connection
 * before commands get anywhere.
 */
#include "fake_webview2_control.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/socket.hpp"
#include "platform/socket_poll.hpp"
#include "test_helpers.hpp"

namespace rz::test {

struct FakeWebView2Control::State {
  platform::Listener listener;
  std::uint16_t port = 0;
  std::mutex mutex;  // one command and its reply at a time
  platform::Socket engine;
  std::string pending;  // bytes read past the last whole line

  // The next whole line from the engine, without its end; nullopt when it closed or went quiet.
  std::optional<std::string> read_line() {
    while (true) {
      // With "ok 2\nabc\nde" pending, this call returns "ok 2" and the next returns "abc" without
      // touching the socket; "de" waits for more bytes.
      const std::size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      std::array<char, 4096> buffer{};
      const Result<std::size_t> got = engine.receive(std::span<char>(buffer));
      // A failed receive and one of zero bytes end alike. Closing the socket keeps a late reply
      // from being taken as the answer to a later command.
      if (!got || *got == 0) {
        engine.close();
        return std::nullopt;
      }
      pending.append(buffer.data(), *got);
    }
  }
};

FakeWebView2Control::FakeWebView2Control() : state_(std::make_unique<State>()) {
  Result<platform::Listener> listener = platform::Listener::bind_loopback_v4(0, 4);
  // Port 0 asked the system for a free port, so the real number is read back here. A failed bind
  // turns into 0, which the check below also catches.
  const Result<std::uint16_t> port = listener ? listener->local_port() : Result<std::uint16_t>(0);
  if (!listener || !port || *port == 0) {
    std::fprintf(stderr, "fake engine control: cannot listen on loopback\n");
    std::abort();
  }
  state_->listener = std::move(*listener);
  state_->port = *port;
}

FakeWebView2Control::~FakeWebView2Control() = default;

std::string FakeWebView2Control::env_value() const { return "127.0.0.1:" + std::to_string(state_->port); }

bool FakeWebView2Control::wait_for_engine(std::chrono::milliseconds timeout) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  // Polling first bounds the wait by `timeout`, as accept() is given no limit.
  std::array<platform::PollItem, 1> items{};
  items[0].handle = state_->listener.native_handle();
  if (!platform::poll_sockets(items, timeout) || !items[0].ready) return false;
  Result<platform::AcceptedSocket> accepted = state_->listener.accept();
  if (!accepted) return false;
  state_->engine = std::move(accepted->socket);
  // Bytes left from the previous engine would otherwise be read as this one's greeting.
  state_->pending.clear();
  if (!state_->engine.set_timeouts(std::chrono::seconds(30), std::chrono::seconds(30))) return false;
  // The engine's greeting: "hello PID".
  const std::optional<std::string> hello = state_->read_line();
  return hello && hello->rfind("hello ", 0) == 0;
}

std::string FakeWebView2Control::command(std::string_view line) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->engine.valid()) return {};
  std::string text(line);
  // The newline ends the command, so `line` itself must hold none, or replies fall out of step
  // with commands.
  text += '\n';
  if (!state_->engine.send_all(text)) {
    state_->engine.close();
    return {};
  }
  return state_->read_line().value_or(std::string());
}

namespace {

std::string joined(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (const std::string_view field : fields) {
    if (!line.empty()) line += ' ';
    line += field;
  }
  return line;
}

}  // namespace

bool FakeWebView2Control::page_message_string(std::string_view source_uri, std::string_view text) {
  return command(joined({"message", source_uri, "string", text})) == "ok";
}

bool FakeWebView2Control::page_message_json(std::string_view source_uri, std::string_view json) {
  return command(joined({"message", source_uri, "json", json})) == "ok";
}

bool FakeWebView2Control::page_navigates(std::string_view uri) {
  return command(joined({"navigate", uri})) == "ok";
}

bool FakeWebView2Control::new_window(std::string_view uri) {
  return command(joined({"new-window", uri})) == "ok";
}

bool FakeWebView2Control::download(std::string_view uri, std::string_view mime_type) {
  return command(joined({"download", uri, mime_type})) == "ok";
}

bool FakeWebView2Control::permission(std::string_view kind, std::string_view uri) {
  return command(joined({"permission", kind, uri})) == "ok";
}

bool FakeWebView2Control::process_failed(std::string_view kind) {
  return command(joined({"process-failed", kind})) == "ok";
}

bool FakeWebView2Control::page_closes() { return command("close") == "ok"; }

bool FakeWebView2Control::set_script_result(std::string_view json) {
  return command(joined({"script-result", json})) == "ok";
}

std::vector<std::string> FakeWebView2Control::calls() {
  // Locks here instead of using command(), because the lock must last until the final log line is
  // read.
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> lines;
  if (!state_->engine.valid() || !state_->engine.send_all("log 0\n")) return lines;
  const std::optional<std::string> head = state_->read_line();
  if (!head || head->rfind("ok ", 0) != 0) return lines;
  // "ok 3" announces three more lines, the number starting at offset 3. Text that is no number
  // counts as 0 and gives an empty list.
  const long count = std::strtol(head->c_str() + 3, nullptr, 10);
  for (long i = 0; i < count; ++i) {
    std::optional<std::string> line = state_->read_line();
    // When the connection ends midway, the lines read so far are still returned.
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

std::vector<std::string> FakeWebView2Control::calls_containing(std::string_view needle) {
  std::vector<std::string> found;
  for (std::string& line : calls()) {
    if (line.find(needle) != std::string::npos) found.push_back(std::move(line));
  }
  return found;
}

bool FakeWebView2Control::wait_for_call(std::string_view needle, std::chrono::milliseconds timeout) {
  return eventually([&] { return !calls_containing(needle).empty(); }, timeout);
}

}  // namespace rz::test
