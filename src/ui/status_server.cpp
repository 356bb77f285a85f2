#include "ui/status_server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/random_hex.hpp"
#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "ui/status_page.hpp"

namespace rz::ui {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Statuses, content types and bodies of the answers; nothing else is ever sent.
constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kForbidden = "403 Forbidden";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kText = "text/plain";
constexpr std::string_view kCommandDone = "{\"ok\":true}";

// The whole request head must arrive, and the whole answer must be taken, within these bounds, so a
// client that trickles bytes or reads slowly cannot hold the single server thread for longer than
// one time-out either way.
constexpr std::chrono::milliseconds kHeadDeadline = kStatusIoTimeout;
constexpr std::chrono::milliseconds kSendDeadline = kStatusIoTimeout;

std::string response(std::string_view status, std::string_view content_type, std::string_view body) {
  std::string out;
  out.reserve(200 + body.size());
  out.append("HTTP/1.1 ").append(status).append("\r\n");
  out.append("Content-Type: ").append(content_type).append("\r\n");
  char digits[24];
  const auto length = std::to_chars(digits, digits + sizeof digits, body.size());
  out.append("Content-Length: ").append(digits, length.ptr).append("\r\n");
  out.append("Referrer-Policy: no-referrer\r\n");
  out.append("X-Frame-Options: DENY\r\n");
  out.append("Cache-Control: no-store\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
}

// The page never changes while the process runs, so its whole answer is built once.
const std::string& page_response() {
  static const std::string answer = response(kOk, kHtml, status_page_html());
  return answer;
}

// Compares secrets without stopping at the first differing byte.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::chrono::milliseconds remaining(SteadyClock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
}

// Reads the request head through a buffer of kStatusReadBuffer bytes from at most kStatusHeadCap
// bytes of the connection; reaching the cap reads as the end of the stream.
class HeadReader {
 public:
  enum class Line { kRead, kNothing, kFailed };

  HeadReader(platform::Socket& socket, SteadyClock::time_point deadline)
      : socket_(socket), deadline_(deadline) {}

  // Reads up to and including the next LF, or to the end of the stream. kNothing when no byte was
  // left; kFailed on a read error, a time-out or bytes that are not UTF-8.
  Line read_line(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        const std::optional<bool> more = fill();
        if (!more) return Line::kFailed;
        if (!*more) break;
      }
      const std::string_view pending(buffer_.data() + pos_, len_ - pos_);
      const std::size_t lf = pending.find('\n');
      if (lf != std::string_view::npos) {
        line.append(pending.substr(0, lf + 1));
        pos_ += lf + 1;
        break;
      }
      line.append(pending);
      pos_ = len_;
    }
    if (!valid_utf8(line)) return Line::kFailed;
    return line.empty() ? Line::kNothing : Line::kRead;
  }

 private:
  // True when bytes were read, false at the end of the stream (or the cap), empty on failure.
  std::optional<bool> fill() {
    if (taken_ >= kStatusHeadCap) return false;
    const std::chrono::milliseconds left = remaining(deadline_);
    if (left.count() <= 0) return std::nullopt;
    if (!socket_.set_timeouts(std::min(left, kStatusIoTimeout), kStatusIoTimeout)) return std::nullopt;
    const std::size_t want = std::min(buffer_.size(), kStatusHeadCap - taken_);
    const Result<std::size_t> got = socket_.receive(std::span<char>(buffer_.data(), want));
    if (!got) return std::nullopt;
    if (*got == 0) return false;
    taken_ += *got;
    pos_ = 0;
    len_ = *got;
    return true;
  }

  platform::Socket& socket_;
  SteadyClock::time_point deadline_;
  std::array<char, kStatusReadBuffer> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t taken_ = 0;
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of the first "token=" piece of the query, taken as written (no percent-decoding).
std::optional<std::string_view> query_token(std::string_view query) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "token") return piece.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<UiCommand> command_for_path(std::string_view path) {
  if (path == "/retry") return UiCommand::kRetry;
  if (path == "/sign-in") return UiCommand::kSignIn;
  if (path == "/cancel") return UiCommand::kCancel;
  return std::nullopt;
}

void send_before(platform::Socket& socket, std::string_view bytes, SteadyClock::time_point deadline) {
  while (!bytes.empty()) {
    const std::chrono::milliseconds left = remaining(deadline);
    if (left.count() <= 0) return;
    if (!socket.set_timeouts(kStatusIoTimeout, std::min(left, kStatusIoTimeout))) return;
    const Result<std::size_t> sent = socket.send(bytes);
    if (!sent) return;  // write errors end the answer; the connection is closed either way
    bytes.remove_prefix(*sent);
  }
}

}  // namespace

Result<StatusListener> bind_status_listener() {
  Result<platform::Listener> listener = platform::Listener::bind_loopback_v4(0, kStatusListenBacklog);
  if (!listener) return fail(kUiStartFailed, "bind: " + listener.error().detail);
  const Result<std::uint16_t> port = listener->local_port();
  if (!port) return fail(kUiStartFailed, "port: " + port.error().detail);
  return StatusListener{std::move(*listener), *port};
}

std::string make_launcher_token() { return random_hex(16); }

std::string status_page_url(std::uint16_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?token=" + std::string(token);
}

StatusServer::StatusServer(StatusServerSetup setup)
    : listener_(std::move(setup.listener)),
      port_(listener_.port),
      token_(std::move(setup.token)),
      expected_host_("127.0.0.1:" + std::to_string(port_)),
      expected_origin_("http://127.0.0.1:" + std::to_string(port_)),
      snapshot_(std::move(setup.snapshot)),
      commands_(std::move(setup.commands)),
      log_(std::move(setup.log)) {}

void StatusServer::run() {
  for (;;) run_thread_body(log_.get(), kStatusConnectionFailed, [this] { serve_one(); });
}

void StatusServer::serve_one() {
  Result<platform::AcceptedSocket> accepted = listener_.listener.accept();
  if (!accepted) return;
  handle(std::move(accepted->socket), accepted->family);
}

void StatusServer::handle(platform::Socket connection, platform::PeerFamily family) {
  if (family != platform::PeerFamily::kIpv4 && family != platform::PeerFamily::kIpv6) return;
  if (!connection.set_timeouts(kStatusIoTimeout, kStatusIoTimeout)) return;

  HeadReader reader(connection, SteadyClock::now() + kHeadDeadline);
  std::string line;
  if (reader.read_line(line) != HeadReader::Line::kRead) return;

  std::string method;
  std::string target;
  int words = 0;
  for_each_word(line, [&](std::string_view word) {
    if (words == 0) method = std::string(word);
    if (words == 1) target = std::string(word);
    return ++words < 2;
  });

  const auto answer = [&](std::string_view status, std::string_view type, std::string_view body) {
    send_before(connection, response(status, type, body), SteadyClock::now() + kSendDeadline);
  };
  if (words < 2) {
    answer(kBadRequest, kText, "bad");
    return;
  }

  std::string host;
  std::optional<std::string> origin;
  std::optional<std::string> header_token;
  for (;;) {
    if (reader.read_line(line) != HeadReader::Line::kRead) return;
    if (line == "\r\n" || line == "\n") break;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = ascii_lower(trim_white_space(std::string_view(line).substr(0, colon)));
    const std::string_view value = trim_white_space(std::string_view(line).substr(colon + 1));
    if (name == "host") {
      host = std::string(value);
    } else if (name == "origin") {
      origin = std::string(value);
    } else if (name == "x-launcher-token") {
      header_token = std::string(value);
    }
  }

  if (host != expected_host_) {
    answer(kForbidden, kText, "host");
    return;
  }
  if (origin && *origin != expected_origin_) {
    answer(kForbidden, kText, "origin");
    return;
  }
  const std::string_view target_view(target);
  const std::size_t question = target_view.find('?');
  const std::string_view path = target_view.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target_view.substr(question + 1);
  const std::optional<std::string_view> from_query = query_token(query);
  const bool token_ok = (from_query && same_secret(*from_query, token_)) ||
                        (header_token && same_secret(*header_token, token_));
  if (!token_ok) {
    answer(kForbidden, kText, "token");
    return;
  }

  if (method == "GET" && path == "/") {
    send_before(connection, page_response(), SteadyClock::now() + kSendDeadline);
    return;
  }
  if (method == "GET" && path == "/state") {
    std::string body;
    body.reserve(128);
    bool written = false;
    try {
      written = snapshot_ && snapshot_->append_json(body);
    } catch (...) {
      written = false;  // the snapshot could not be copied out (allocation failed)
    }
    if (!written) body = "{}";
    answer(kOk, kJson, body);
    return;
  }
  if (method == "POST") {
    if (const std::optional<UiCommand> command = command_for_path(path)) {
      if (!origin) {
        answer(kForbidden, kText, "origin");
        return;
      }
      try {
        if (commands_) commands_->store(*command);
      } catch (...) {
        // An unusable slot drops the command; the page is still told it was taken.
      }
      answer(kOk, kJson, kCommandDone);
      return;
    }
  }
  answer(kNotFound, kText, "not-found");
}

Status start_status_server(StatusServerSetup setup) {
  try {
    auto server = std::make_unique<StatusServer>(std::move(setup));
    std::thread([server = std::move(server)] { server->run(); }).detach();
  } catch (const std::system_error& error) {
    return fail(kUiStartFailed, std::string("thread: ") + error.what());
  } catch (const std::bad_alloc&) {
    return fail(kUiStartFailed, "thread: out of memory");
  }
  return {};
}

}  // namespace rz::ui
