#pragma once
// The requests the launcher sends to an app window process: one compact JSON object per line,
// {"url":...,"pairing":...,"launcher_pid":...} in that key order, ended by LF, at most 8192 bytes
// with the LF. Both sides check the url with is_allowed_url, and the pairing header goes only to the
// exact sign-in page with a well-formed pairing value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vocab/result.hpp"

namespace rz::ui {

// The failure of an app window that cannot be started or sent a request (window_control.hpp fails
// with it too).
inline constexpr std::string_view kWebappStart = "webapp-start";

inline constexpr std::size_t kMaxRequestLine = 8192;  // bytes, the LF included
inline constexpr std::size_t kMaxUrlBytes = 4096;
inline constexpr std::string_view kSignInPath = "/desktop-login";
inline constexpr std::string_view kPairHeader = "x-rz-desktop-pair";

struct WindowRequest {
  std::string url;
  std::optional<std::string> pairing;
  std::uint32_t launcher_pid = 0;

  friend bool operator==(const WindowRequest&, const WindowRequest&) = default;
};

// The line for `request`, LF included. Fails with kWebappStart when it would exceed the limit.
[[nodiscard]] Result<std::string> encode_request_line(const WindowRequest& request);

// Parses one line without its LF. Empty when it is not JSON or not an object with a string "url",
// a string or null "pairing" and an unsigned 32-bit "launcher_pid".
std::optional<WindowRequest> parse_request_line(std::string_view line);

// At most 4096 bytes, no byte below 0x20 and no 0x7F, and either `service_origin` + "/" + anything or
// "http://127.0.0.1:" + a port 1..65535 in decimal digits + "/" + anything.
bool is_allowed_url(std::string_view url, std::string_view service_origin);

// 12 hexadecimal digits, ".", 32 hexadecimal digits (either letter case).
bool is_pairing_value(std::string_view value);

// The pairing value to send as the header with this request, if any: only for the url
// `service_origin` + "/desktop-login" exactly and a well-formed pairing value.
std::optional<std::string> pair_header_value(const WindowRequest& request, std::string_view service_origin);

// Reads request lines from a byte source. Stops for good at end of input, at a read error, at a line
// over the limit, at a last line without LF, or at a line that does not parse.
class RequestReader {
 public:
  // Bytes read into the buffer (at least 1), 0 at end of input, negative on error.
  using Source = std::function<long(std::span<std::byte>)>;
  explicit RequestReader(Source source) : source_(std::move(source)) {}

  std::optional<WindowRequest> next();

 private:
  std::optional<std::string> next_line();

  Source source_;
  std::string buffer_;
  bool stopped_ = false;
};

}  // namespace rz::ui
