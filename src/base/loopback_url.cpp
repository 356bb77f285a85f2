#include "base/loopback_url.hpp"

namespace rz {

std::string loopback_host(std::uint16_t port) {
  return std::string(kLoopbackHost) + ":" + std::to_string(port);
}

std::string loopback_origin(std::uint16_t port) {
  return std::string(kLoopbackUrlPrefix) + std::to_string(port);
}

std::string loopback_url(std::uint16_t port, std::string_view path) {
  std::string url = loopback_origin(port);
  url += path;
  return url;
}

}  // namespace rz
