#pragma once
// The one object through which the launcher talks to the member service. All requests are HTTPS POSTs
// to origin + "/api/" + endpoint name, with the headers Origin and Content-Type in that order and a
// compact UTF-8 JSON body. The endpoint operations (pairing.hpp, package_files.hpp, integrity.hpp)
// build the bodies and parse the answers; none of them retries.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/http_client.hpp"
#include "store/service_error.hpp"

namespace rz::store {

// Endpoint names.
inline constexpr std::string_view kPcStart = "pc-start";
inline constexpr std::string_view kPcCheck = "pc-check";
inline constexpr std::string_view kPcSignout = "pc-signout";
inline constexpr std::string_view kPcPackage = "pc-package";
inline constexpr std::string_view kPcPackageFile = "pc-package-file";
inline constexpr std::string_view kPcIntegrity = "pc-integrity";

// A JSON answer may be at most this long; reading stops one byte beyond it.
inline constexpr std::size_t kMaxAnswerBytes = 2'097'152;

// The answer of a package file request: status 200 or 206 and the body, unread and unlimited.
struct PackageFileAnswer {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::unique_ptr<BodyReader> body;
};

class ServiceClient {
 public:
  // `origin`: "https://" and the host (and port), no path, no trailing slash; production passes
  // build::service_origin(). `extra_ca_file`: see HttpClient; production passes
  // build::service_ca_file().
  ServiceClient(std::string origin, std::filesystem::path extra_ca_file, HttpSettings settings = {});

  const std::string& origin() const { return origin_; }

  // Sends `body` (compact JSON text, already encoded) to the endpoint and returns the body of a 200
  // answer: non-empty and at most kMaxAnswerBytes long. Everything else is a ServiceError as the
  // service's error classes say. Callers use post_json (json_request.hpp), which encodes and parses.
  [[nodiscard]] ServiceResult<std::string> post_text(std::string_view name, std::string body);

  // Sends the package file request (body already encoded) with an optional Range value. Status 200
  // or 206 is success, with the body unread; another status below 400 is Temporary; 400 and above is
  // classified like any other request.
  [[nodiscard]] ServiceResult<PackageFileAnswer> post_for_file(std::string body,
                                                               std::optional<std::string> range);

 private:
  std::string origin_;
  HttpClient http_;
};

}  // namespace rz::store
