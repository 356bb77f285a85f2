#include "platform/error_text.hpp"

#include <cstring>

namespace rz::platform {
namespace {

// strerror_r comes in two forms: the GNU one returns the text (which may or may not be in the
// buffer), the POSIX one fills the buffer and returns 0.
[[maybe_unused]] const char* text_of(const char* gnu_text, const char*) { return gnu_text; }
[[maybe_unused]] const char* text_of(int posix_result, const char* buffer) {
  return posix_result == 0 ? buffer : "unknown error";
}

}  // namespace

std::string error_text(int code) {
  char buffer[256] = {};
  const char* text = text_of(::strerror_r(code, buffer, sizeof buffer), buffer);
  return (text != nullptr && text[0] != '\0') ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace rz::platform
