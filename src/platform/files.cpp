#include "platform/files.hpp"

#include "platform/error_text.hpp"

namespace rz::platform {

std::string FileError::message() const { return error_text(os_code); }

tl::unexpected<Failure> fail_file(std::string_view code, std::string_view context, const FileError& error) {
  if (context.empty()) return fail(code, error.message());
  std::string detail(context);
  detail += ": ";
  detail += error.message();
  return fail(code, std::move(detail));
}

}  // namespace rz::platform
