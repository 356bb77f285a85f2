#include "store/service_client.hpp"

#include <array>

namespace rz::store {
namespace {

constexpr std::chrono::milliseconds kIntegrityTimeout{2000};

std::vector<HttpHeader> base_headers(const std::string& origin) {
  return {HttpHeader{"Origin", origin}, HttpHeader{"Content-Type", "application/json"}};
}

// Reads the body through a limit of max + 1 bytes, so that an oversized body is noticed without
// being held. The buffer is sized for the limit once: growing it as bytes come in would double its
// capacity past the limit on the last step.
Result<std::string> read_limited(BodyReader& body, std::size_t max) {
  std::string out;
  out.reserve(max + 1);
  std::array<std::uint8_t, std::size_t{64} * 1024> chunk{};
  while (out.size() <= max) {
    const std::size_t want = std::min(chunk.size(), max + 1 - out.size());
    auto n = body.read(std::span<std::uint8_t>(chunk.data(), want));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  return out;
}

}  // namespace

ServiceClient::ServiceClient(std::string origin, std::filesystem::path extra_ca_file, HttpSettings settings)
    : origin_(std::move(origin)), http_(std::move(extra_ca_file), settings) {}

ServiceResult<std::string> ServiceClient::post_text(std::string_view name, std::string body) {
  HttpRequest request;
  request.url = origin_ + "/api/" + std::string(name);
  request.headers = base_headers(origin_);
  request.body = std::move(body);
  if (name == kPcIntegrity) request.overall_timeout = kIntegrityTimeout;

  auto response = http_.post(request);
  if (!response) return tl::unexpected(ServiceError::temporary(response.error().detail));
  if (response->status >= 400) return tl::unexpected(error_for_status(response->status, response->headers));
  if (response->status != 200)
    return tl::unexpected(ServiceError::temporary("status " + std::to_string(response->status)));

  auto text = read_limited(*response->body, kMaxAnswerBytes);
  if (!text) return tl::unexpected(ServiceError::temporary(text.error().detail));
  if (text->empty()) return tl::unexpected(ServiceError::temporary("empty answer"));
  if (text->size() > kMaxAnswerBytes) return tl::unexpected(ServiceError::temporary("answer too long"));
  return std::move(*text);
}

ServiceResult<PackageFileAnswer> ServiceClient::post_for_file(std::string body,
                                                              std::optional<std::string> range) {
  HttpRequest request;
  request.url = origin_ + "/api/" + std::string(kPcPackageFile);
  request.headers = base_headers(origin_);
  if (range) request.headers.push_back(HttpHeader{"Range", std::move(*range)});
  request.body = std::move(body);

  auto response = http_.post(request);
  if (!response) return tl::unexpected(ServiceError::temporary(response.error().detail));
  if (response->status >= 400) return tl::unexpected(error_for_status(response->status, response->headers));
  if (response->status != 200 && response->status != 206)
    return tl::unexpected(ServiceError::temporary("status " + std::to_string(response->status)));
  return PackageFileAnswer{response->status, std::move(response->headers), std::move(response->body)};
}

}  // namespace rz::store
