// The test HTTPS servers on Windows: plain servers on 127.0.0.1, each behind a TLS front of the build
// machine's HTTPS test service (see https_server.hpp for what this can and cannot vary).
#include <winsock2.h>

#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/https_server.hpp"
#include "support/https_server_internal.hpp"
#include "support/https_test_service.hpp"

namespace rz::test {
namespace detail {

void prepare_server_thread() {}

}  // namespace detail

namespace {

const HttpsTestService& running_service() {
  const HttpsTestService& service = https_test_service();
  if (service.control == 0) throw std::runtime_error("the https_test_service fixture is not running");
  return service;
}

nlohmann::json control(const std::string& path, const nlohmann::json& request) {
  httplib::Client client("127.0.0.1", running_service().control);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(10));
  const auto answer = client.Post(path, request.dump(), "application/json");
  if (!answer || answer->status != 200) throw std::runtime_error("the HTTPS test service refused " + path);
  return nlohmann::json::parse(answer->body);
}

// A TLS front on the service for the plain server at `backend`; its port.
int open_front(int backend, const std::string& certificate) {
  return control("/front", {{"backend", backend}, {"certificate", certificate}}).at("port").get<int>();
}

void close_front(int port) noexcept {
  try {
    control("/front/close", {{"port", port}});
  } catch (...) {
    // The service stops all its fronts when the test run ends.
  }
}

std::string front_origin(int port) { return "https://localhost:" + std::to_string(port); }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

}  // namespace

// The service's files (https_test_service.py, make_pki): ca.pem signs main.pem and wrong-name.pem,
// other-ca.pem signs other.pem.
TestPki::TestPki(const std::string& server_names)
    : front_certificate_(server_names.find("localhost") == std::string::npos ? "wrong_name" : "other_ca") {
  const std::filesystem::path folder = running_service().ca_file.parent_path();
  const bool other = front_certificate_ == "other_ca";
  ca_file_ = folder / (other ? "other-ca.pem" : "ca.pem");
  const std::string stem = other ? "other" : "wrong-name";
  ca_pem_ = read_text(ca_file_);
  cert_pem_ = read_text(folder / (stem + ".pem"));
  key_pem_ = read_text(folder / (stem + ".key"));
}

TestPki::TestPki(SharedTag) : front_certificate_("main") {
  ca_file_ = running_service().ca_file;
  ca_pem_ = read_text(ca_file_);
  cert_pem_ = read_text(ca_file_.parent_path() / "main.pem");
  key_pem_ = read_text(ca_file_.parent_path() / "main.key");
}

TestPki::~TestPki() = default;

const TestPki& TestPki::shared() {
  static const TestPki pki{SharedTag{}};
  return pki;
}

// ---------------------------------------------------------------------------------------------------

HttpsServer::HttpsServer(const TestPki& pki) : pki_(pki), server_(std::make_unique<httplib::Server>()) {
  route_every_path();
  const int backend = server_->bind_to_any_port("127.0.0.1");
  if (backend <= 0) throw std::runtime_error("bind_to_any_port failed");
  thread_ = std::thread([this] {
    try {
      server_->listen_after_bind();
    } catch (...) {
      // Serving ends; the test's client then meets an unanswered connection.
    }
  });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  try {
    port_ = open_front(backend, pki.front_certificate_);
  } catch (...) {
    server_->stop();
    thread_.join();
    throw;
  }
}

HttpsServer::~HttpsServer() {
  close_front(port_);
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::origin() const { return front_origin(port_); }

// ---------------------------------------------------------------------------------------------------

namespace {

class PlainConnection final : public RawConnection {
 public:
  explicit PlainConnection(platform::Socket& socket) : socket_(socket) {}
  bool write(std::string_view bytes) override { return static_cast<bool>(socket_.send_all(bytes)); }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  platform::Socket& socket_;
};

// Makes the close that follows an abortive one: the peer (the front) gets a reset instead of an end
// of stream, and passes that on as a TLS connection dropped without close_notify.
void reset_on_close(const platform::Socket& socket) {
  const linger abortive{1, 0};
  ::setsockopt(static_cast<SOCKET>(socket.native_handle()), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abortive), sizeof abortive);
}

}  // namespace

RawHttpsServer::RawHttpsServer(Handler handler, const TestPki& pki)
    : handler_(std::move(handler)), pki_(pki) {
  start();
  try {
    port_ = open_front(listen_port_, pki.front_certificate_);
  } catch (...) {
    stop();
    throw;
  }
}

RawHttpsServer::~RawHttpsServer() {
  close_front(port_);
  stop();
}

void RawHttpsServer::serve(platform::Socket socket) {
  // A receive time-out keeps a silent client from holding the test's destructor forever.
  if (!socket.set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10))) return;
  std::string buffer;
  RawRequest request;
  const auto read = [&socket](char* out, std::size_t size) -> long long {
    const auto n = socket.receive(std::span<char>(out, size));
    return n ? static_cast<long long>(*n) : -1;
  };
  if (!detail::read_request(read, buffer, request)) return;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  PlainConnection connection(socket);
  handler_(request, connection);
  if (abort_.load()) {
    reset_on_close(socket);
  } else {
    socket.shutdown_send();
  }
}

std::string RawHttpsServer::origin() const { return front_origin(port_); }

SilentListener::SilentListener() : port_(running_service().mute) {}

SilentListener::~SilentListener() = default;

std::string SilentListener::origin() const { return front_origin(port_); }

}  // namespace rz::test
