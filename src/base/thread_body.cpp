#include "base/thread_body.hpp"

#include <cstddef>
#include <span>
#include <string>

#include "platform/process.hpp"

namespace rz {

void write_thread_failure(LogSink* log, std::string_view code) noexcept {
  if (log != nullptr) {
    log->write(code);
    return;
  }
  // Without a log there is nowhere better; a fixed buffer, since memory may be what ran out.
  char line[128];
  const std::size_t size = code.copy(line, sizeof line - 1);
  line[size] = '\n';
  (void)platform::write_all(platform::standard_error(), std::as_bytes(std::span(line, size + 1)));
}

}  // namespace rz
