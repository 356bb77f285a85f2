// HttpClient over WinHTTP, whose TLS is the system's Secure Channel. Requests are synchronous on the
// caller's thread. One WinHTTP session serves every request of the client: WinHTTP keeps the
// connections of a session in a pool and reuses a kept-alive one for the next request to the same
// server, from any thread.
//
// WinHTTP has per-operation time limits only (resolve, connect, each send, each receive), which are
// the stall limits of HttpSettings. The overall limit of a request is kept by giving every operation
// at most the time that is left, so the whole exchange ends within about that time.
//
// The extra CA (development and test builds): WinHTTP checks host name and dates as always, but its
// check of the root is relaxed and done here instead, by a chain engine whose only root is the extra
// CA, with the system's own check as the alternative. That check needs the server's certificate,
// which exists only once the request's head has been sent, so in this mode the head goes first and
// the body (which holds whatever is secret) only after the chain was accepted.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/extra_ca_win.hpp"
#include "store/http_client.hpp"
#include "store/transfer_body_reader.hpp"

namespace rz::store {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::wstring widen(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Header text comes from WinHTTP with each received byte as one UTF-16 unit.
std::string narrow_bytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::string error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out (12002)";
    case WSAETIMEDOUT:
      return "timed out (10060)";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect (12029)";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection error (12030)";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "name not resolved (12007)";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "SSL: certificate not accepted (12175)";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "SSL: secure channel error (12157)";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "SSL: unknown certificate authority (12045)";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "SSL: certificate for another host name (12038)";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "SSL: certificate expired or not yet valid (12037)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response (12152)";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

struct InternetHandle {
  HINTERNET handle = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

struct CertContext {
  PCCERT_CONTEXT context = nullptr;
  ~CertContext() {
    if (context != nullptr) CertFreeCertificateContext(context);
  }
};

// The extra CA's roots, with the system's own check as the alternative.
class ExtraCaVerifier {
 public:
  explicit ExtraCaVerifier(const std::filesystem::path& file) : trust_(file) {}

  bool usable() const { return trust_.usable(); }

  // True when the server certificate chains to the extra CA or to the system's roots and is fit for
  // a TLS server of `host`.
  bool accepts(PCCERT_CONTEXT server, const std::wstring& host) const {
    return trust_.accepts(server, server->hCertStore, host) ||
           platform::server_chain_accepted(HCCE_CURRENT_USER, server, server->hCertStore, host);
  }

 private:
  platform::ExtraCaTrust trust_;
};

DWORD clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<DWORD>(std::clamp<long long>(ms.count(), 1, INT_MAX));
}

// One request from its first byte sent to the body's end.
class Transfer {
 public:
  Transfer(HINTERNET session, const ExtraCaVerifier* verifier, const HttpSettings& settings,
           const HttpRequest& request)
      : session_(session), verifier_(verifier), settings_(settings) {
    if (request.overall_timeout) deadline_ = SteadyClock::now() + *request.overall_timeout;
  }

  Result<HttpResponse> send(const HttpRequest& request) {
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
      return fail(kHttpTransport, "not a URL");
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail(kHttpTransport, "only https URLs are allowed");
    host_.assign(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    connection_.handle = WinHttpConnect(session_, host_.c_str(), parts.nPort, 0);
    if (connection_.handle == nullptr) return transport_failure();
    // No accept types: no Accept header.
    request_.handle =
        WinHttpOpenRequest(connection_.handle, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request_.handle == nullptr) return transport_failure();

    // Redirects are answers, cookies are never stored or sent, and no credentials go out by themselves.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    if (!WinHttpSetOption(request_.handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable) ||
        !WinHttpSetOption(request_.handle, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon))
      return transport_failure();
    if (verifier_ != nullptr) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!WinHttpSetOption(request_.handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
        return transport_failure();
    }

    std::wstring head;
    for (const auto& h : request.headers) head += widen(h.name) + L": " + widen(h.value) + L"\r\n";
    if (request.body.size() > 0xFFFFFFFFu) return fail(kHttpTransport, "request body too large");
    const auto body_size = static_cast<DWORD>(request.body.size());

    if (!set_timeouts(settings_.connect_timeout + settings_.write_stall))
      return overall_expired(kHttpTransport);
    const bool body_with_head = verifier_ == nullptr;
    if (!WinHttpSendRequest(
            request_.handle, head.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : head.c_str(),
            head.empty() ? 0 : static_cast<DWORD>(head.size()),
            body_with_head && body_size > 0 ? const_cast<char*>(request.body.data()) : nullptr,
            body_with_head ? body_size : 0, body_size, 0))
      return transport_failure();
    if (!body_with_head) {
      if (auto checked = check_server_chain(); !checked) return fail(checked.error());
      if (!write_body(request.body)) return transport_failure();
    }

    if (!set_timeouts(settings_.read_stall)) return overall_expired(kHttpTransport);
    if (!WinHttpReceiveResponse(request_.handle, nullptr)) return transport_failure();
    return read_head();
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    if (!set_timeouts(settings_.read_stall)) return overall_expired(kHttpRead);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 20));
    if (!WinHttpReadData(request_.handle, out.data(), want, &got)) {
      return fail(kHttpRead, error_text(GetLastError()));
    }
    received_ += got;
    // A connection that ends before the announced length is a broken body, not its end.
    if (got == 0 && content_length_ && received_ < *content_length_) return fail(kHttpRead, "body cut short");
    return static_cast<std::size_t>(got);
  }

 private:
  Status check_server_chain() {
    CertContext cert;
    DWORD size = sizeof cert.context;
    if (!WinHttpQueryOption(request_.handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert.context, &size) ||
        cert.context == nullptr)
      return fail(kHttpTransport, "SSL: no server certificate");
    if (!verifier_->accepts(cert.context, host_))
      return fail(kHttpTransport, "SSL: certificate not issued by a trusted authority");
    return {};
  }

  bool write_body(const std::string& body) {
    std::size_t sent = 0;
    while (sent < body.size()) {
      if (!set_timeouts(settings_.write_stall)) {
        SetLastError(ERROR_WINHTTP_TIMEOUT);
        return false;
      }
      DWORD wrote = 0;
      const auto piece = static_cast<DWORD>(std::min<std::size_t>(body.size() - sent, 1u << 20));
      if (!WinHttpWriteData(request_.handle, body.data() + sent, piece, &wrote) || wrote == 0) return false;
      sent += wrote;
    }
    return true;
  }

  Result<HttpResponse> read_head() {
    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request_.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return transport_failure();
    response.status = static_cast<int>(status);

    size = 0;
    WinHttpQueryHeaders(request_.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (size > 0 &&
        !WinHttpQueryHeaders(request_.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
      return transport_failure();
    raw.resize(size / sizeof(wchar_t));
    const std::string text = narrow_bytes(raw);
    // The first line is the status line; each further non-empty line is one header.
    std::size_t pos = text.find("\r\n");
    while (pos != std::string::npos && pos + 2 < text.size()) {
      const std::size_t start = pos + 2;
      pos = text.find("\r\n", start);
      const std::string_view line(text.data() + start,
                                  (pos == std::string::npos ? text.size() : pos) - start);
      const auto colon = line.find(':');
      if (line.empty() || colon == std::string_view::npos) continue;
      response.headers.push_back(
          HttpHeader{std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    if (const auto length = response.header("Content-Length");
        length && !response.header("Transfer-Encoding")) {
      std::uint64_t n = 0;
      bool digits = !length->empty();
      for (const char c : *length) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (digits) content_length_ = n;
    }
    return response;
  }

  // Sets the limits of the next operation, each at most the time left of the overall limit; false
  // when none is left.
  bool set_timeouts(std::chrono::milliseconds stall) {
    std::chrono::milliseconds connect = settings_.connect_timeout;
    if (deadline_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - SteadyClock::now());
      if (left.count() <= 0) return false;
      stall = std::min(stall, left);
      connect = std::min(connect, left);
    }
    const int connect_ms = static_cast<int>(clamp_ms(connect));
    const int stall_ms = static_cast<int>(clamp_ms(stall));
    const int send_ms =
        static_cast<int>(clamp_ms(std::min<std::chrono::milliseconds>(settings_.write_stall, stall)));
    if (!WinHttpSetTimeouts(request_.handle, connect_ms, connect_ms, send_ms, stall_ms)) return false;
    DWORD head_ms = static_cast<DWORD>(stall_ms);
    WinHttpSetOption(request_.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
    return true;
  }

  static tl::unexpected<Failure> transport_failure() {
    return fail(kHttpTransport, error_text(GetLastError()));
  }
  static tl::unexpected<Failure> overall_expired(std::string_view code) {
    return fail(code, "overall time-out");
  }

  HINTERNET session_;
  const ExtraCaVerifier* verifier_;
  HttpSettings settings_;
  std::optional<SteadyClock::time_point> deadline_;
  std::wstring host_;
  InternetHandle connection_;
  InternetHandle request_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
};

// TLS 1.2 and 1.3 only, whatever the system's defaults still allow. Windows 10 before TLS 1.3 came to
// its WinHTTP refuses the 1.3 flag; 1.2 alone is the floor there. A session that takes neither is
// not used.
bool allow_only_current_tls(HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return true;
  protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  return WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != 0;
}

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  InternetHandle session;
  // Made when an extra CA file is given; a file that holds no certificate makes every request fail,
  // as the curl backend does, rather than fall back to the system store alone.
  std::unique_ptr<ExtraCaVerifier> verifier;
  bool extra_ca_broken = false;
};

HttpClient::HttpClient(std::filesystem::path extra_ca_file, HttpSettings settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  // No agent name (so no User-Agent header) and no proxy, whatever the system or environment says.
  impl_->session.handle =
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (impl_->session.handle != nullptr && !allow_only_current_tls(impl_->session.handle))
    WinHttpCloseHandle(std::exchange(impl_->session.handle, nullptr));
  if (!extra_ca_file.empty()) {
    impl_->verifier = std::make_unique<ExtraCaVerifier>(extra_ca_file);
    impl_->extra_ca_broken = !impl_->verifier->usable();
  }
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::post(const HttpRequest& request) {
  if (impl_->session.handle == nullptr) return fail(kHttpTransport, "WinHTTP session unavailable");
  if (impl_->extra_ca_broken)
    return fail(kHttpTransport, "SSL: the extra CA file holds no usable certificate");
  auto transfer =
      std::make_unique<Transfer>(impl_->session.handle, impl_->verifier.get(), impl_->settings, request);
  auto head = transfer->send(request);
  if (!head) return fail(head.error());
  head->body = std::make_unique<TransferBodyReader<Transfer>>(std::move(transfer));
  return head;
}

}  // namespace rz::store
