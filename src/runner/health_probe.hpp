#pragma once
// One health request to the web app: an HTTP GET of "http://127.0.0.1:<port><path>", nothing else
// (no proxy, no redirect, plain HTTP to loopback only). libcurl underneath on Linux
// (health_probe_curl.cpp), WinHTTP on Windows (health_probe_winhttp.cpp).
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/clock.hpp"

namespace rz::runner {

// The answer's HTTP status, or empty when no answer came within `timeout` (refused, reset, a path
// that does not make a loopback URL, or too slow). The body is read and dropped.
std::optional<int> probe_health(std::uint16_t port, std::string_view path, Millis timeout);

// True for a 2xx status.
constexpr bool is_healthy(std::optional<int> status) { return status && *status >= 200 && *status < 300; }

}  // namespace rz::runner
