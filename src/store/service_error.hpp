#pragma once
// The two ways a request to the member service can fail, and how an HTTP answer maps onto them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "store/http_client.hpp"

namespace rz::store {

// Codes carried by a Rejected error.
inline constexpr std::string_view kHttp4xx = "http-4xx";
inline constexpr std::string_view kBadReq = "bad-req";

// The largest retry hint, in seconds.
inline constexpr std::uint32_t kMaxRetryHintSeconds = 120;

struct ServiceError {
  enum class Kind { kTemporary, kRejected };

  Kind kind = Kind::kTemporary;
  // Temporary only: seconds to wait before the same request, 0 to 120, when the service said so.
  std::optional<std::uint32_t> retry_hint;
  // Rejected only: kHttp4xx or kBadReq.
  std::string code;
  // For the log and tests: what happened ("status 503", the transport's reason). Never holds a
  // secret or a request body.
  std::string detail;

  static ServiceError temporary(std::string detail, std::optional<std::uint32_t> hint = std::nullopt) {
    return ServiceError{Kind::kTemporary, hint, {}, std::move(detail)};
  }
  static ServiceError rejected(std::string_view code, std::string detail = {}) {
    return ServiceError{Kind::kRejected, std::nullopt, std::string(code), std::move(detail)};
  }
  bool is_temporary() const { return kind == Kind::kTemporary; }
  bool is_rejected() const { return kind == Kind::kRejected; }
};

template <class T>
using ServiceResult = tl::expected<T, ServiceError>;

// The hint of the first Retry-After header (name without regard to case): its value trimmed, then an
// optional "+" and one or more decimal digits that fit in 64 bits unsigned, capped at 120. Any other
// value (a date, "-5", "1.5", empty) or no header gives none.
std::optional<std::uint32_t> retry_hint_from(const std::vector<HttpHeader>& headers);

// The error for an answer whose status is 400 or above: Rejected "http-4xx" for 400-499 except 429;
// Temporary with the Retry-After hint for 429 and 500 or above.
ServiceError error_for_status(int status, const std::vector<HttpHeader>& headers);

}  // namespace rz::store
