#include <system_error>

#include "platform/error_text.hpp"

namespace rz::platform {

std::string error_text(int code) {
  std::string text = std::system_category().message(code);
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace rz::platform
