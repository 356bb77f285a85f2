/*
 * Performs the Linux build's health GET and reduces it to a status code or nothing. The path is
 * screened first, then the finished URL is parsed again by libcurl itself, and no request is made
 * unless that parse names the loopback host and the given port. Any option that cannot be set, and
 * any failed transfer, comes out as an empty result, so callers need no libcurl error handling.
 */
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "runner/health_probe.hpp"

#include "base/loopback_url.hpp"

namespace rz::runner {
namespace {

// curl_global_init must not race with itself or with other libcurl use in older libraries, so the
// first probe runs it once and concurrent probes wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl aborts the transfer when the returned count differs from what it handed over, so the
// full size is reported as consumed.
std::size_t drop_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The URL is built from a signed manifest's path, but it must still name 127.0.0.1:<port> and
// nothing else after the library has parsed it.
bool names_loopback_port(const std::string& url, std::uint16_t port) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  char* port_text = nullptr;
  const bool ok = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  curl_url_get(parsed.get(), CURLUPART_PORT, &port_text, 0) == CURLUE_OK &&
                  std::string_view(host) == kLoopbackHost &&
                  std::string_view(port_text) == std::to_string(port);
  // When the host lookup fails, port_text is still null; curl_free accepts null, so both calls run
  // on each outcome.
  curl_free(host);
  curl_free(port_text);
  return ok;
}

}  // namespace

std::optional<int> probe_health(std::uint16_t port, std::string_view path, Millis timeout) {
  global_init();
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; })) {
    return std::nullopt;
  }
  const std::string url = loopback_url(port, path);
  if (!names_loopback_port(url, port)) return std::nullopt;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::nullopt;
  CURL* e = easy.get();
  // libcurl reads 0 as "use the default limit", so a zero or negative timeout becomes 1 ms.
  const long limit_ms = std::max<long>(1, static_cast<long>(timeout.count()));
  bool ok = true;
  // A failure in any one option sticks in ok, and the transfer is then not started.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http"));
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(e, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L));
  set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limit_ms));
  set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limit_ms));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &drop_body));
  if (!ok || curl_easy_perform(e) != CURLE_OK) return std::nullopt;
  long status = 0;
  if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) return std::nullopt;
  return static_cast<int>(status);
}

}  // namespace rz::runner
