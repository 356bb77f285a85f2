#pragma once
// The HTTPS client that every request to the member service goes through. One instance is shared by
// all requests of a run; it keeps connections alive between requests and may be used from several
// threads at once (each thread makes its own requests one at a time).
//
// Fixed behaviour: TLS with the system's certificate store and host-name checks (plus, in development
// and test builds, the extra CA bundle given at construction); redirects are never followed (a 3xx is
// returned as it is); no proxy, whatever the environment says; no User-Agent or other header of the
// client's own; only https URLs.
//
// Linux: libcurl (http_client_curl.cpp); Windows: WinHTTP (http_client_winhttp.cpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocab/result.hpp"

namespace rz::store {

// Failure codes of the HTTP client. The detail of a Failure names the transport's reason.
inline constexpr std::string_view kHttpTransport = "http-transport";  // no answer: DNS, TCP, TLS, time-out
inline constexpr std::string_view kHttpRead = "http-read";            // the body broke off or stalled

struct HttpHeader {
  std::string name;
  std::string value;
};

// True when two header names are the same, ASCII letter case ignored.
bool same_header_name(std::string_view a, std::string_view b);

struct HttpSettings {
  // Until the TCP connection and the TLS handshake are done.
  std::chrono::seconds connect_timeout{15};
  // Longest time without a single byte arriving once the request is on its way (waiting for the
  // answer's head counts too).
  std::chrono::seconds read_stall{30};
  // Longest time without a single byte of the request leaving while the request is being sent.
  std::chrono::seconds write_stall{15};
};

struct HttpRequest {
  std::string url;
  // Sent in this order, after the protocol's own Host line (and Content-Length).
  std::vector<HttpHeader> headers;
  std::string body;
  // The whole exchange, head and body, must end within this time; none when empty.
  std::optional<std::chrono::milliseconds> overall_timeout;
};

// A pull reader over an answer body. Memory use is bounded by one network chunk whatever the body's
// size. Not thread-safe; use it from the thread that made the request.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to out.size() bytes, waiting for at least one. 0 means the body has ended completely.
  // Fails with kHttpRead when the transfer breaks, stalls longer than the read limit or runs over the
  // request's overall time-out; the reader stays failed afterwards.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

struct HttpResponse {
  int status = 0;
  // The final answer's header lines in the order received (names as the server spelled them).
  std::vector<HttpHeader> headers;
  // The body, not read yet. Dropping it closes the connection unless the body was read to its end.
  // It must not outlive the HttpClient that made it.
  std::unique_ptr<BodyReader> body;

  // The first header of that name (compared without regard to case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClient {
 public:
  // `extra_ca_file`: a PEM bundle trusted in addition to the system store; empty for none (release
  // builds always pass build::service_ca_file(), which is empty there).
  explicit HttpClient(std::filesystem::path extra_ca_file = {}, HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a POST and waits for the answer's status line and headers. Fails with kHttpTransport when
  // no HTTP answer arrives.
  [[nodiscard]] Result<HttpResponse> post(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rz::store
