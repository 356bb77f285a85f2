// probe_health over WinHTTP (the Windows build): a plain HTTP GET to loopback, no proxy, no redirect.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <string>

#include "runner/health_probe.hpp"

namespace rz::runner {
namespace {

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// The URL is ASCII by the checks before it.
std::wstring widen_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::optional<int> probe_health(std::uint16_t port, std::string_view path, Millis timeout) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F;
      })) {
    return std::nullopt;
  }
  const std::wstring url = widen_ascii("http://127.0.0.1:" + std::to_string(port) + std::string(path));

  // The URL is built from a signed manifest's path, but it must still name 127.0.0.1:<port> and
  // nothing else once the system has parsed it.
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP || parts.nPort != port ||
      std::wstring_view(parts.lpszHostName, parts.dwHostNameLength) != L"127.0.0.1")
    return std::nullopt;
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  const InternetHandle session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) return std::nullopt;
  const int limit_ms = static_cast<int>(std::clamp<long long>(timeout.count(), 1, INT_MAX));
  if (!WinHttpSetTimeouts(session.handle, limit_ms, limit_ms, limit_ms, limit_ms)) return std::nullopt;
  const InternetHandle connection(WinHttpConnect(session.handle, L"127.0.0.1", port, 0));
  if (connection.handle == nullptr) return std::nullopt;
  const InternetHandle request(WinHttpOpenRequest(connection.handle, L"GET", target.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (request.handle == nullptr) return std::nullopt;
  DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
    return std::nullopt;
  if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.handle, nullptr))
    return std::nullopt;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status == 0)
    return std::nullopt;
  // The body is read and dropped, within the same time limits.
  char buffer[4096];
  DWORD got = 0;
  while (WinHttpReadData(request.handle, buffer, sizeof buffer, &got) && got > 0) {
  }
  return static_cast<int>(status);
}

}  // namespace rz::runner
