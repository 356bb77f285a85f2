// probe_health over WinHTTP (the Windows build): a plain HTTP GET to loopback, no proxy, no redirect.
//
// The request runs in WinHTTP's asynchronous mode so that the whole exchange, not each read, is held
// to the time limit: the per-operation time-outs of the synchronous calls let a peer that trickles
// its answer (or, under Wine, one that never answers) hold a probe far beyond it. At the deadline
// the request handle is closed, which cancels whatever is pending.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runner/health_probe.hpp"

#include "base/loopback_url.hpp"

namespace rz::runner {
namespace {

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() { close(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  void close() {
    if (handle != nullptr) WinHttpCloseHandle(std::exchange(handle, nullptr));
  }
};

// What the status callback and the waiting caller share. The callback holds its own reference
// (released when WinHTTP reports the request handle closing), so that a callback still running
// after the caller has given up never touches freed memory.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;  // an answer was read to its end, or the request failed
  DWORD status = 0;       // the answer's status, once its headers came
  bool complete = false;  // the answer was read to its end
  std::size_t body_bytes = 0;
  char buffer[16 * 1024];

  void finish(bool whole) {
    std::lock_guard lock(mutex);
    finished = true;
    complete = whole;
    changed.notify_all();
  }
};

using ExchangeRef = std::shared_ptr<Exchange>;

constexpr std::size_t kBodyLimit = std::size_t{1} << 20;

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD what, LPVOID, DWORD length) {
  auto* ref = reinterpret_cast<ExchangeRef*>(context);
  if (ref == nullptr) return;
  Exchange& exchange = **ref;
  switch (what) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(request, nullptr)) exchange.finish(false);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        exchange.finish(false);
        break;
      }
      {
        std::lock_guard lock(exchange.mutex);
        exchange.status = status;
      }
      // The body is read and dropped, within the same limit.
      if (!WinHttpReadData(request, exchange.buffer, sizeof exchange.buffer, nullptr)) exchange.finish(false);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange.body_bytes += length;
      // A read that finds data at hand calls back before it returns, so the reads of one body nest;
      // past kBodyLimit the rest is left unread (the status is known by then).
      if (length == 0 || exchange.body_bytes >= kBodyLimit) {
        exchange.finish(true);
      } else if (!WinHttpReadData(request, exchange.buffer, sizeof exchange.buffer, nullptr)) {
        exchange.finish(false);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange.finish(false);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete ref;
      break;
    default:
      break;
  }
}

// The URL is ASCII by the checks before it.
std::wstring widen_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::optional<int> probe_health(std::uint16_t port, std::string_view path, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F;
      })) {
    return std::nullopt;
  }
  const std::wstring url = widen_ascii(loopback_url(port, path));
  const std::wstring host = widen_ascii(std::string(kLoopbackHost));

  // The URL is built from a signed manifest's path, but it must still name 127.0.0.1:<port> and
  // nothing else once the system has parsed it.
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP || parts.nPort != port ||
      std::wstring_view(parts.lpszHostName, parts.dwHostNameLength) != host)
    return std::nullopt;
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (session.handle == nullptr) return std::nullopt;
  // The probe speaks plain HTTP to loopback; should it ever speak TLS, the client's floor holds here
  // too (TLS 1.2 and 1.3; 1.2 alone where the system's WinHTTP knows no 1.3).
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
      return std::nullopt;
  }
  // Each operation's own limit as well, in case the deadline's cancel is not heard.
  const int limit_ms = static_cast<int>(std::clamp<long long>(timeout.count(), 1, INT_MAX));
  if (!WinHttpSetTimeouts(session.handle, limit_ms, limit_ms, limit_ms, limit_ms)) return std::nullopt;
  InternetHandle connection(WinHttpConnect(session.handle, host.c_str(), port, 0));
  if (connection.handle == nullptr) return std::nullopt;
  InternetHandle request(WinHttpOpenRequest(connection.handle, L"GET", target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (request.handle == nullptr) return std::nullopt;
  DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
    return std::nullopt;

  const auto exchange = std::make_shared<Exchange>();
  auto* callback_ref = new ExchangeRef(exchange);
  if (WinHttpSetStatusCallback(request.handle, &on_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    delete callback_ref;
    return std::nullopt;
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(callback_ref);
  if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete callback_ref;
    return std::nullopt;
  }
  // From here the callback owns callback_ref: WinHTTP reports the handle closing exactly once.
  if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          context)) {
    exchange->finish(false);
  }

  std::unique_lock lock(exchange->mutex);
  exchange->changed.wait_until(lock, deadline, [&] { return exchange->finished; });
  const bool answered = exchange->finished && exchange->complete && exchange->status != 0;
  const DWORD status = exchange->status;
  lock.unlock();
  // Closing cancels what is still pending; the callback may still run for it, on its own reference
  // (under Wine a read from a silent peer ends only when the peer closes).
  request.close();
  if (!answered) return std::nullopt;
  return static_cast<int>(status);
}

}  // namespace rz::runner
