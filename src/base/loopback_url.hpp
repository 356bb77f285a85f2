#pragma once
// Addresses of the launcher's own servers and of the app on the loopback interface, spelled one way
// for the status page, the app's window and the app's health probe.
#include <cstdint>
#include <string>
#include <string_view>

namespace rz {

// The IPv4 loopback address every one of them listens on.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
// How every loopback URL starts; the port's decimal digits follow.
inline constexpr std::string_view kLoopbackUrlPrefix = "http://127.0.0.1:";

// "127.0.0.1:" port: the Host header of a request to that port.
std::string loopback_host(std::uint16_t port);

// "http://127.0.0.1:" port: the origin of the pages that port serves.
std::string loopback_origin(std::uint16_t port);

// loopback_origin(port) followed by `path` as it is (a path starts with "/").
std::string loopback_url(std::uint16_t port, std::string_view path);

}  // namespace rz
