#pragma once
// A small plain-HTTP server on 127.0.0.1 for the tests of health requests and for the runner tests'
// web app, built on the platform sockets so that it runs on both systems. It serves one connection
// at a time on its own thread: reads the request head, records it, and answers as the handler says
// (a status, after a delay, byte by byte, or never). Every connection is closed after its answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.hpp"

namespace rz::test {

struct HttpReply {
  int status = 200;
  std::string extra_headers;  // whole "Name: value\r\n" lines
  std::string body = "ok";
  std::chrono::milliseconds delay{0};  // before the first byte of the answer
  // Between two bytes of the answer; zero sends it at once.
  std::chrono::milliseconds byte_gap{0};
  bool silent = false;  // keep the connection open and never answer
};

// The usual replies.
inline HttpReply answer(int status, std::string extra_headers = {}) {
  HttpReply reply;
  reply.status = status;
  reply.extra_headers = std::move(extra_headers);
  return reply;
}
inline HttpReply silent_reply() {
  HttpReply reply;
  reply.silent = true;
  return reply;
}
inline HttpReply late_reply(std::chrono::milliseconds delay) {
  HttpReply reply;
  reply.delay = delay;
  return reply;
}
inline HttpReply trickled_reply(std::chrono::milliseconds byte_gap) {
  HttpReply reply;
  reply.byte_gap = byte_gap;
  return reply;
}

class PlainHttpServer {
 public:
  // The request head (request line and headers, without the blank line) to the reply.
  using Handler = std::function<HttpReply(const std::string& head)>;

  // Listens on `port` (0: a free one); valid() is false when that failed.
  explicit PlainHttpServer(Handler handler, std::uint16_t port = 0) : handler_(std::move(handler)) {
    auto listener = platform::Listener::bind_loopback_v4(port, 16);
    if (!listener) return;
    listener_ = std::move(*listener);
    port_ = listener_.local_port().value_or(0);
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainHttpServer() { stop(); }
  PlainHttpServer(const PlainHttpServer&) = delete;
  PlainHttpServer& operator=(const PlainHttpServer&) = delete;

  bool valid() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

  // Connections accepted so far (whether or not a request came).
  int connections() const { return connections_.load(); }
  // Request heads received so far.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Ends waits and held connections and the serving thread. Safe to call more than once.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    // The serving thread may be waiting in accept: a connection of our own wakes it.
    if (thread_.joinable()) {
      (void)platform::connect_loopback_v4(port_);
      thread_.join();
    }
  }

 private:
  static constexpr std::size_t kMaxHead = 16 * 1024;
  static constexpr std::chrono::milliseconds kReadLimit{5000};

  // Sleeps for `time` unless stop() comes first; false when stopping.
  bool pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, time, [this] { return stopping_; });
  }

  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void serve() {
    try {
      std::vector<platform::Socket> held;
      while (!stopping()) {
        auto accepted = listener_.accept();
        if (!accepted || stopping()) break;
        ++connections_;
        platform::Socket socket = std::move(accepted->socket);
        if (!socket.set_timeouts(kReadLimit, kReadLimit)) continue;
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
          auto got = socket.receive(buffer);
          if (!got || *got == 0) break;
          head.append(buffer, *got);
        }
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        head.resize(end);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(head);
        }
        const HttpReply reply = handler_(head);
        if (reply.silent) {
          held.push_back(std::move(socket));
          continue;
        }
        if (reply.delay.count() > 0 && !pause(reply.delay)) break;
        const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) +
                                   " Test\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                   "\r\nConnection: close\r\n" + reply.extra_headers + "\r\n" + reply.body;
        if (reply.byte_gap.count() == 0) {
          (void)socket.send_all(answer);
        } else {
          for (char byte : answer) {
            if (!socket.send_all(std::string_view(&byte, 1)) || !pause(reply.byte_gap)) break;
          }
        }
        socket.shutdown_send();
      }
    } catch (...) {
      // The server ends; the test sees the missing answers.
    }
  }

  Handler handler_;
  platform::Listener listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::string> requests_;
};

// The path of a request head's request line ("GET /x HTTP/1.1" gives "/x").
inline std::string request_path(const std::string& head) {
  const auto first = head.find(' ');
  const auto second = head.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  return head.substr(first + 1, second - first - 1);
}

}  // namespace rz::test
