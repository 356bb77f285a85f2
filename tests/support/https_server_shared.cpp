/*
 * Holds the platform-independent half of the two test HTTPS servers. HttpsServer records each GET
 * or POST that httplib parses, then answers through a handler registered for the path.
 * RawHttpsServer accepts sockets itself and gives each connection its own worker thread, where
 * read_request turns raw bytes into a RawRequest. In both classes mutex_ guards the recorded
 * requests, which tests read as copies while the server threads still run.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "platform/socket_poll.hpp"
#include "support/https_server_internal.hpp"

namespace rz::test {
namespace detail {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because std::tolower is undefined for negative values, which a plain
           // char can hold for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Appends what one read gives; false when the peer gave nothing.
bool read_more(const ReadSome& read, std::string& buffer) {
  char chunk[16384];
  const long long n = read(chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Returns the first match, so a repeated header yields its earliest value. The pointer goes into
// the caller's vector and dangles once that changes.
const std::pair<std::string, std::string>* find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequal(h.first, name)) return &h;
  return nullptr;
}

// Leaves bytes past the body in buffer, so the same buffer must be passed again to read a further
// request. False means the peer stopped early or the head is malformed; out may then be partly
// filled.
bool read_request(const ReadSome& read, std::string& buffer, RawRequest& out) {
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(read, buffer)) return false;
  }
  out.head = buffer.substr(0, head_end + 4);
  // One read can bring body bytes along with the head; they stay in buffer and count towards
  // content_length below.
  buffer.erase(0, head_end + 4);
  std::size_t line_end = out.head.find("\r\n");
  const std::string request_line = out.head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  out.method = request_line.substr(0, sp1);
  // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the path is the 2 characters from index 4,
  // "/a".
  out.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end + 2;
  std::size_t content_length = 0;
  // The bound leaves out the last two bytes, the blank line's CRLF, which would otherwise be
  // parsed as a header without a colon.
  while (pos < out.head.size() - 2) {
    line_end = out.head.find("\r\n", pos);
    const std::string line = out.head.substr(pos, line_end - pos);
    pos = line_end + 2;
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    out.headers.emplace_back(line.substr(0, colon), value);
    // std::stoul throws when the value has no leading number; the exception passes through to the
    // caller.
    if (iequal(line.substr(0, colon), "content-length")) content_length = std::stoul(value);
  }
  while (buffer.size() < content_length) {
    if (!read_more(read, buffer)) return false;
  }
  out.body = buffer.substr(0, content_length);
  buffer.erase(0, content_length);
  return true;
}

}  // namespace detail

std::string RecordedRequest::header(std::string_view name) const {
  const auto* h = detail::find_header(headers, name);
  return h ? h->second : std::string();
}
bool RecordedRequest::has_header(std::string_view name) const {
  return detail::find_header(headers, name) != nullptr;
}
std::string RawRequest::header(std::string_view name) const {
  const auto* h = detail::find_header(headers, name);
  return h ? h->second : std::string();
}
bool RawRequest::has_header(std::string_view name) const {
  return detail::find_header(headers, name) != nullptr;
}

void HttpsServer::route_every_path() {
  server_->set_tcp_nodelay(true);
  server_->set_read_timeout(std::chrono::seconds(10));
  server_->set_write_timeout(std::chrono::seconds(10));
  // A catch-all route (not a pre-routing handler, which runs before the body has been read).
  const auto route = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec{req.method, req.path, {}, req.body, req.remote_port};
    for (const auto& [name, value] : req.headers) rec.headers.emplace_back(name, value);
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Recording comes before answering, so a client that has its answer can already find its
      // request in requests().
      requests_.push_back(std::move(rec));
      for (const auto& [path, h] : handlers_)
        if (path == req.path && req.method == "POST") handler = h;
    }
    // The handler runs as a copy outside the lock, so it may call on_post() or requests() without
    // deadlock. A GET never gets a handler and ends in 404.
    if (handler) {
      handler(req, res);
    } else {
      res.status = 404;
    }
  };
  server_->Post(".*", route);
  server_->Get(".*", route);
}

// A second call for the same path replaces the handler; a request already being answered keeps its
// copy of the old one.
void HttpsServer::on_post(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  for (auto& [p, h] : handlers_) {
    if (p == path) {
      h = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(path, std::move(handler));
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpsServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void RawHttpsServer::start() {
  auto listener = platform::Listener::bind_loopback_v4(0, 16);
  if (!listener) throw std::runtime_error("test server: " + listener.error().detail);
  listener_ = std::move(*listener);
  const auto port = listener_.local_port();
  if (!port) throw std::runtime_error("test server: " + port.error().detail);
  listen_port_ = *port;
  // Serves as the public port until a constructor puts a TLS front's port in its place;
  // listen_port_ keeps the socket's own.
  port_ = listen_port_;

  accept_thread_ = std::thread([this] {
    try {
      detail::prepare_server_thread();
      while (!stopping_.load()) {
        // Polling in steps of 100 ms lets the loop notice stopping_ even when no client connects,
        // where a bare accept could block stop().
        platform::PollItem item{listener_.native_handle()};
        if (!platform::poll_sockets(std::span(&item, 1), std::chrono::milliseconds(100)) || !item.ready)
          continue;
        auto accepted = listener_.accept();
        if (!accepted) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, socket = std::move(accepted->socket)]() mutable {
          try {
            serve(std::move(socket));
          } catch (...) {
            // A broken connection ends its own thread; the test sees what the client under test saw.
          }
        });
      }
    } catch (...) {
      // Accepting ends; the test's client then meets a refused or unanswered connection.
    }
  });
}

void RawHttpsServer::stop() {
  stopping_.store(true);
  // The accept thread must end first, since it could otherwise add workers after the swap below.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without the lock, because a worker takes mutex_ in serve() to record its request.
  for (auto& t : workers)
    if (t.joinable()) t.join();
}

std::vector<RawRequest> RawHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// A negative content_length omits that header, leaving the closing of the connection to mark the
// body's end.
std::string raw_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                     long long content_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (content_length >= 0) out += "Content-Length: " + std::to_string(content_length) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace rz::test
