#pragma once
// HTTPS servers on loopback (port chosen by the system) for the tests of the service client and the
// download, with a CA and a server certificate made at test time.
//
// - TestPki: a fresh CA and a server certificate for 127.0.0.1 and "localhost" signed by it; the CA is
//   also written to a PEM file, which the client under test gets as its extra CA file. Two TestPki
//   objects have unrelated CAs, so a client trusting one rejects a server of the other.
// - HttpsServer: cpp-httplib's server with handlers settable per test; every request is recorded.
//   cpp-httplib keeps headers in a sorted map, so the recorded headers are sorted by name (case
//   ignored), not in the order sent. It also answers a request with a Range header by itself (it cuts
//   the content a handler sets to the range asked for); use RawHttpsServer where a test must choose
//   the answer to a ranged request.
// - RawHttpsServer: a TLS server that hands each connection's request head and body to the test as
//   bytes received, headers in the order sent, and lets the test write any bytes back, pause, or cut
//   the connection, for the cases that cpp-httplib cannot produce or observe.
// - SilentListener: accepts TCP connections and never says a word, not even a TLS handshake.
//
// Linux (https_server_posix.cpp): the servers speak TLS themselves, with OpenSSL, on 127.0.0.1.
// Windows (https_server_win.cpp): there is no OpenSSL for the tests there, so each server speaks plain
// HTTP on 127.0.0.1 and the build machine's HTTPS test service (https_test_service.py, CTest fixture
// https_test_service) puts a TLS front before it, passing on how each connection ends. The origin is
// then https://localhost:FRONT_PORT, since Wine's HTTP client matches DNS names only. The service
// has a fixed PKI that cannot vary: TestPki::shared() is its main CA and certificate for localhost,
// any other TestPki whose names hold "localhost" is its second, unrelated CA ("other_ca"), and one
// without "localhost" is a certificate of the main CA for another name ("wrong_name"). The PEM texts
// are the service's files; no other names, lifetimes or key types can be had.
//
// Include <httplib.h> only where a test sets handlers; this header names httplib's types but the
// include is needed by callers that set handlers anyway.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.hpp"
#include "support/temp_dir.hpp"

namespace rz::test {

class TestPki {
 public:
  // Makes a new CA (P-256) and a server certificate valid for one day for the names in
  // `server_names` (an OpenSSL subjectAltName list).
  explicit TestPki(const std::string& server_names = "IP:127.0.0.1,DNS:localhost");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // One PKI for the whole test process (generated on first use).
  static const TestPki& shared();

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_cert_pem() const { return cert_pem_; }
  const std::string& server_key_pem() const { return key_pem_; }
  // The CA certificate as a PEM file in a temporary folder owned by this object.
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  friend class HttpsServer;
  friend class RawHttpsServer;
  struct SharedTag {};
  explicit TestPki(SharedTag);

  TempDir dir_;
  // Windows: the service's certificate that stands for this PKI ("main", "other_ca", "wrong_name").
  std::string front_certificate_;
  std::string ca_pem_;
  std::string cert_pem_;
  std::string key_pem_;
  std::filesystem::path ca_file_;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: two requests over one kept-alive connection share it.
  int remote_port = -1;

  // The first header of that name (case ignored), or empty; has_header tells absent from empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Starts listening at once; stops and joins in the destructor.
  explicit HttpsServer(const TestPki& pki = TestPki::shared());
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Handles POSTs to `path` ("/api/pc-check"). Set handlers before the requests they serve; setting
  // one again replaces it. A POST without handler gets 404.
  void on_post(const std::string& path, Handler handler);

  // The port that clients connect to (on Windows, that of the TLS front).
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (Windows: "https://localhost:PORT")
  std::string origin() const;
  const TestPki& pki() const { return pki_; }

  // Every request received so far, in arrival order (recorded before the handler runs).
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

  // The underlying server, for settings the wrapper does not cover.
  httplib::Server& raw() { return *server_; }

 private:
  // The server's time limits and one route for every path that records the request and calls the
  // handler set for it.
  void route_every_path();

  const TestPki& pki_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::pair<std::string, Handler>> handlers_;
};

// One accepted TLS connection of the RawHttpsServer, as the test's handler sees it.
class RawConnection {
 public:
  virtual ~RawConnection() = default;
  // Writes all bytes; false when the peer has gone.
  virtual bool write(std::string_view bytes) = 0;
  // Sleeps, for slow answers.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

struct RawRequest {
  // The request head exactly as received, up to and including the blank line.
  std::string head;
  std::string method;
  std::string path;
  // In the order received, names as the client spelled them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class RawHttpsServer {
 public:
  // Called once per request; what it writes is the whole answer. When it returns, the connection
  // is closed (after a TLS close_notify unless `abort_connections` is set; on Windows the plain
  // connection to the front is then reset, so that the front drops TLS without close_notify).
  using Handler = std::function<void(const RawRequest&, RawConnection&)>;

  explicit RawHttpsServer(Handler handler, const TestPki& pki = TestPki::shared());
  ~RawHttpsServer();
  RawHttpsServer(const RawHttpsServer&) = delete;
  RawHttpsServer& operator=(const RawHttpsServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;
  const TestPki& pki() const { return pki_; }
  std::vector<RawRequest> requests() const;
  // When true, connections are dropped without a TLS close_notify (a cut connection).
  void set_abort_connections(bool abort) { abort_.store(abort); }

 private:
  // Binds the listener and starts accepting (https_server_shared.cpp); serve() runs per connection
  // on a thread of its own (the system's file).
  void start();
  void stop();
  void serve(platform::Socket socket);

  Handler handler_;
  const TestPki& pki_;
  void* tls_context_ = nullptr;  // Linux: the SSL_CTX
  platform::Listener listener_;
  int listen_port_ = 0;  // where the server itself listens
  int port_ = 0;         // where clients connect (Windows: the TLS front)
  std::atomic<bool> stopping_{false};
  std::atomic<bool> abort_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<RawRequest> requests_;
};

// A TCP listener on loopback that accepts connections and never sends a byte: a peer that hangs in
// the TLS handshake. Windows: the test service's "mute" port.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string origin() const;

 private:
  platform::Listener listener_;
  int port_ = 0;
};

// A 200/206-style answer head for RawHttpsServer handlers: status line, the given headers, then
// Content-Length when `content_length` is not negative, and the blank line.
std::string raw_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                     long long content_length);

}  // namespace rz::test
