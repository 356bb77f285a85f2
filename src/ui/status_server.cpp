#include "ui/status_server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/loopback_url.hpp"
#include "base/random_hex.hpp"
#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "platform/socket_poll.hpp"
#include "ui/status_page.hpp"

namespace rz::ui {
namespace {

// Statuses, content types and bodies of the answers; nothing else is ever sent.
constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kForbidden = "403 Forbidden";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kText = "text/plain";
constexpr std::string_view kCommandDone = "{\"ok\":true}";

// The whole request head must arrive, and the whole answer must be taken, within these bounds of
// the connection's own clock, so a client that trickles bytes or reads slowly holds nothing but its
// own connection and only for one time-out either way.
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

// The page never changes while the process runs, so its whole answer is built once. It is never
// destroyed: the server thread is detached and may still be copying it while the process exits.
const std::string& page_response() {
  static const std::string* const answer = new std::string(response(kOk, kHtml, status_page_html()));
  return *answer;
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

// Splits the received bytes into lines the way a line reader over the stream would: each line runs
// up to and including its LF; at the end of the stream the rest, if any, is a last line without one.
class HeadLines {
 public:
  enum class Line { kRead, kNeedMore, kNothing, kFailed };

  HeadLines(std::string_view received, bool ended) : rest_(received), ended_(ended) {}

  // kFailed for a line that is not UTF-8; kNothing at the end of the stream with no byte left.
  Line next(std::string_view& line) {
    const std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) {
      if (!ended_) return Line::kNeedMore;
      line = rest_;
      rest_ = {};
    } else {
      line = rest_.substr(0, lf + 1);
      rest_.remove_prefix(lf + 1);
    }
    if (!valid_utf8(line)) return Line::kFailed;
    return line.empty() ? Line::kNothing : Line::kRead;
  }

 private:
  std::string_view rest_;
  bool ended_;
};

StatusReply reply(std::string_view status, std::string_view type, std::string_view body) {
  return {StatusVerdict::kAnswer, response(status, type, body)};
}

// The prompt id a command names: 1 to 20 decimal digits that fit in 64 bits; 0 (none) otherwise.
std::uint64_t prompt_id(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 20) return 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

StatusReply route(std::string_view method, std::string_view path, bool has_origin, std::uint64_t prompt,
                  const StatusRequestContext& context) {
  if (method == "GET" && path == "/") return {StatusVerdict::kAnswer, page_response()};
  if (method == "GET" && path == "/state") {
    std::string body;
    body.reserve(128);
    bool written = false;
    try {
      written = context.snapshot != nullptr && context.snapshot->append_json(body);
    } catch (...) {
      written = false;  // the snapshot could not be copied out (allocation failed)
    }
    if (!written) body = "{}";
    return reply(kOk, kJson, body);
  }
  if (method == "POST") {
    if (const std::optional<UiCommand> command = command_for_path(path)) {
      // The Origin, when present, already matched; a command also needs it to be there at all.
      if (!has_origin) return reply(kForbidden, kText, "origin");
      try {
        if (context.commands != nullptr) context.commands->store(*command, prompt);
      } catch (...) {
        // An unusable slot drops the command; the page is still told it was taken.
      }
      return reply(kOk, kJson, kCommandDone);
    }
  }
  return reply(kNotFound, kText, "not-found");
}

// Reads the next head line into `line`; when there is none, the reply the request gets now: none
// yet while more may come, or the connection closed.
std::optional<StatusReply> next_head_line(HeadLines& lines, std::string_view& line) {
  switch (lines.next(line)) {
    case HeadLines::Line::kRead:
      break;
    case HeadLines::Line::kNeedMore:
      return StatusReply{};
    case HeadLines::Line::kNothing:
    case HeadLines::Line::kFailed:
      return StatusReply{StatusVerdict::kClose, {}};
  }
  return std::nullopt;
}

}  // namespace

StatusReply answer_status_request(std::string_view received, bool ended,
                                  const StatusRequestContext& context) {
  HeadLines lines(received, ended);
  std::string_view line;
  if (auto early = next_head_line(lines, line)) return *early;

  std::string_view method;
  std::string_view target;
  int words = 0;
  for_each_word(line, [&](std::string_view word) {
    if (words == 0) method = word;
    if (words == 1) target = word;
    return ++words < 2;
  });
  if (words < 2) return reply(kBadRequest, kText, "bad");

  std::string_view host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> header_token;
  std::uint64_t prompt = 0;
  for (;;) {
    if (auto early = next_head_line(lines, line)) return *early;
    if (line == "\r\n" || line == "\n") break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lower(trim_white_space(line.substr(0, colon)));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (name == "host") {
      host = value;
    } else if (name == "origin") {
      origin = value;
    } else if (name == "x-launcher-token") {
      header_token = value;
    } else if (name == "x-launcher-prompt") {
      prompt = prompt_id(value);
    }
  }

  if (host != context.expected_host) return reply(kForbidden, kText, "host");
  if (origin && *origin != context.expected_origin) return reply(kForbidden, kText, "origin");
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const std::optional<std::string_view> from_query = query_token(query);
  const bool token_ok = (from_query && same_secret(*from_query, context.token)) ||
                        (header_token && same_secret(*header_token, context.token));
  if (!token_ok) return reply(kForbidden, kText, "token");
  return route(method, path, origin.has_value(), prompt, context);
}

Result<StatusListener> bind_status_listener() {
  Result<platform::Listener> listener = platform::Listener::bind_loopback_v4(0, kStatusListenBacklog);
  if (!listener) return fail(kUiStartFailed, "bind: " + listener.error().detail);
  const Result<std::uint16_t> port = listener->local_port();
  if (!port) return fail(kUiStartFailed, "port: " + port.error().detail);
  return StatusListener{std::move(*listener), *port};
}

std::string make_launcher_token() { return random_hex(16); }

std::string status_page_url(std::uint16_t port, std::string_view token) {
  return loopback_url(port, "/?token=" + std::string(token));
}

bool is_status_page_url(std::string_view url) {
  constexpr std::string_view kQuery = "/?token=";
  if (!url.starts_with(kLoopbackUrlPrefix)) return false;
  url.remove_prefix(kLoopbackUrlPrefix.size());
  const std::size_t digits = url.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || digits > 5) return false;
  url.remove_prefix(digits);
  if (!url.starts_with(kQuery) || url.size() == kQuery.size()) return false;
  url.remove_prefix(kQuery.size());
  return url.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// One open connection: its head so far, then its answer; each phase ends by its own deadline.
struct StatusServer::Connection {
  platform::Socket socket;
  Instant deadline;
  std::string received;
  std::string answer;  // empty while the head is still being read
  std::size_t sent = 0;
  bool answering = false;
  bool done = false;
};

StatusServer::StatusServer(StatusServerSetup setup)
    : listener_(std::move(setup.listener)),
      port_(listener_.port),
      token_(std::move(setup.token)),
      expected_host_(loopback_host(port_)),
      expected_origin_(loopback_origin(port_)),
      snapshot_(std::move(setup.snapshot)),
      commands_(std::move(setup.commands)),
      log_(std::move(setup.log)),
      clock_(setup.clock) {
  // Accept must not wait when a connection that poll reported is gone again before it is taken.
  (void)platform::set_nonblocking(listener_.listener);
}

StatusServer::~StatusServer() = default;

void StatusServer::run() {
  for (;;) {
    // A turn that throws (out of memory) is logged; its open connections are dropped and serving
    // goes on.
    if (!run_thread_body(log_.get(), kStatusConnectionFailed, [this] { turn(kStatusIoTimeout); })) {
      connections_.clear();
    }
  }
}

void StatusServer::turn(std::chrono::milliseconds wait) {
  // Waiting ends in time for the nearest deadline.
  const Instant now = clock_.now();
  for (const Connection& c : connections_) {
    wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now)));
  }
  std::vector<platform::PollItem> items;
  items.reserve(connections_.size() + 1);
  items.push_back({listener_.listener.native_handle(), false, false});
  for (const Connection& c : connections_) items.push_back({c.socket.native_handle(), c.answering, false});
  if (!platform::poll_sockets(items, wait)) items.assign(items.size(), {});

  const std::string_view token = token_;
  const StatusRequestContext context{token, expected_host_, expected_origin_, snapshot_.get(),
                                     commands_.get()};
  std::array<char, kStatusReadBuffer> buffer{};
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    Connection& c = connections_[i];
    if (items[i + 1].ready && !c.answering) {
      const std::size_t want = std::min(buffer.size(), kStatusHeadCap - c.received.size());
      const Result<std::size_t> got = c.socket.receive(std::span<char>(buffer.data(), want));
      if (!got) {
        // Nothing there after all (the socket never waits); anything else ends the connection.
        if (got.error().code != platform::kSocketTimeout) c.done = true;
      } else {
        const std::string_view chunk(buffer.data(), *got);
        c.received.append(chunk);
        const bool ended = *got == 0 || c.received.size() >= kStatusHeadCap;
        // Only a completed line or the end of the stream can change the verdict, so a client that
        // trickles bytes does not make the head be judged again for each one.
        if (ended || chunk.find('\n') != std::string_view::npos) {
          StatusReply result = answer_status_request(c.received, ended, context);
          if (result.verdict == StatusVerdict::kClose) c.done = true;
          if (result.verdict == StatusVerdict::kAnswer) {
            c.answer = std::move(result.bytes);
            c.received = std::string();
            c.answering = true;
            c.deadline = clock_.now() + kSendDeadline;
            items[i + 1].ready = true;  // try the first send at once
          }
        }
      }
    }
    if (items[i + 1].ready && c.answering && !c.done) {
      const Result<std::size_t> sent = c.socket.send(std::string_view(c.answer).substr(c.sent));
      if (sent) {
        c.sent += *sent;
        if (c.sent == c.answer.size()) c.done = true;
      } else if (sent.error().code != platform::kSocketTimeout) {
        c.done = true;  // write errors end the answer; the connection is closed either way
      }
    }
    if (clock_.now() >= c.deadline) c.done = true;
  }
  std::erase_if(connections_, [](const Connection& c) { return c.done; });

  if (items[0].ready) {
    // A bounded batch per turn, so a flood of new connections cannot starve the open ones.
    for (std::size_t batch = 0; batch < kStatusMaxConnections; ++batch) {
      Result<platform::AcceptedSocket> accepted = listener_.listener.accept();
      if (!accepted) break;
      if (accepted->family != platform::PeerFamily::kIpv4 && accepted->family != platform::PeerFamily::kIpv6)
        continue;
      if (!platform::set_nonblocking(accepted->socket)) continue;
      if (connections_.size() >= kStatusMaxConnections) {
        const auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                         [](const Connection& c) { return !c.answering; });
        if (oldest == connections_.end()) continue;
        connections_.erase(oldest);
      }
      Connection& added = connections_.emplace_back();
      added.socket = std::move(accepted->socket);
      added.deadline = clock_.now() + kHeadDeadline;
    }
  }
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
