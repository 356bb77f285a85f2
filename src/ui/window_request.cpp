/*
 * Turns window requests into single lines of JSON and back, and decides which urls and pairing
 * values may be used. RequestReader cuts the bytes of its source into lines and passes each to
 * parse_request_line; a failure of either step ends the reader for good. Parsing checks only the
 * shape of a request, so a caller still has to put the url through is_allowed_url and take the
 * header from pair_header_value.
 */
#include "ui/window_request.hpp"

#include <array>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/loopback_url.hpp"

namespace rz::ui {
namespace {

// True for empty text, so the caller has to check the length itself.
bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool has_control_bytes(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20,
    // refusing UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// "PORT/..." with PORT in 1..65535.
bool loopback_rest_ok(std::string_view rest) {
  std::size_t i = 0;
  unsigned long port = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    port = port * 10 + static_cast<unsigned long>(rest[i] - '0');
    // Checked after each digit, so that a long run of digits cannot overflow: port never passes
    // 655359.
    if (port > 65535) return false;
    ++i;
  }
  // "80/x" stops with i at 2 and passes; "/x" (no digit), "0/x" (port 0) and "80" (no slash) fail.
  return i > 0 && port >= 1 && i < rest.size() && rest[i] == '/';
}

}  // namespace

Result<std::string> encode_request_line(const WindowRequest& request) {
  OrderedJson object;
  object["url"] = request.url;
  // The key is written even without a pairing, as null, because parse_request_line refuses an
  // object that lacks it.
  object["pairing"] = request.pairing ? OrderedJson(*request.pairing) : OrderedJson(nullptr);
  object["launcher_pid"] = request.launcher_pid;
  std::string line = to_compact(object);
  line.push_back('\n');
  if (line.size() > kMaxRequestLine) return fail(kWebappStart, "request line too long");
  return line;
}

std::optional<WindowRequest> parse_request_line(std::string_view line) {
  auto json = parse_json(line);
  if (!json || !json->is_object()) return std::nullopt;
  const auto url = json->find("url");
  const auto pairing = json->find("pairing");
  const auto pid = json->find("launcher_pid");
  if (url == json->end() || !url->is_string()) return std::nullopt;
  if (pairing == json->end() || !(pairing->is_string() || pairing->is_null())) return std::nullopt;
  if (pid == json->end() || !pid->is_number_unsigned()) return std::nullopt;
  const auto pid_value = pid->get<std::uint64_t>();
  // Checked at 64 bits, before the cast below could wrap 4294967296 to 0.
  if (pid_value > 0xffffffffULL) return std::nullopt;
  WindowRequest request;
  request.url = url->get<std::string>();
  if (pairing->is_string()) request.pairing = pairing->get<std::string>();
  request.launcher_pid = static_cast<std::uint32_t>(pid_value);
  return request;
}

bool is_allowed_url(std::string_view url, std::string_view service_origin) {
  if (url.size() > kMaxUrlBytes || has_control_bytes(url)) return false;
  if (!service_origin.empty() && url.size() > service_origin.size() && url.starts_with(service_origin) &&
      url[service_origin.size()] == '/') {
    return true;
  }
  return url.starts_with(kLoopbackUrlPrefix) && loopback_rest_ok(url.substr(kLoopbackUrlPrefix.size()));
}

bool is_pairing_value(std::string_view value) {
  // 12 digits, the dot and 32 digits make 45; testing the size first keeps the index and both
  // substr calls in range.
  return value.size() == 45 && value[12] == '.' && all_hex(value.substr(0, 12)) && all_hex(value.substr(13));
}

std::optional<std::string> pair_header_value(const WindowRequest& request, std::string_view service_origin) {
  if (!request.pairing || !is_pairing_value(*request.pairing)) return std::nullopt;
  // The summed length with the prefix and the suffix means exact equality, so a query after the
  // path already gets no header.
  if (service_origin.empty() || request.url.size() != service_origin.size() + kSignInPath.size() ||
      !request.url.starts_with(service_origin) || !request.url.ends_with(kSignInPath)) {
    return std::nullopt;
  }
  return request.pairing;
}

std::optional<std::string> RequestReader::next_line() {
  if (stopped_) return std::nullopt;
  std::array<std::byte, 4096> chunk{};
  for (;;) {
    if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
      // One chunk can carry the buffer past the limit along with its LF, so a found line is
      // measured too: an LF at index 8191 passes, at 8192 it does not.
      if (lf + 1 > kMaxRequestLine) break;
      std::string line = buffer_.substr(0, lf);
      // Bytes after the LF stay for the next call, which may find a whole line there without
      // reading.
      buffer_.erase(0, lf + 1);
      return line;
    }
    if (buffer_.size() >= kMaxRequestLine) break;  // no LF within the limit
    const long n = source_(chunk);
    if (n <= 0) break;  // end of input (a partial line without LF is dropped) or an error
    buffer_.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
  }
  stopped_ = true;
  buffer_.clear();
  return std::nullopt;
}

std::optional<WindowRequest> RequestReader::next() {
  auto line = next_line();
  if (!line) return std::nullopt;
  auto request = parse_request_line(*line);
  // Later lines already in the buffer are not handed out either.
  if (!request) stopped_ = true;
  return request;
}

}  // namespace rz::ui
