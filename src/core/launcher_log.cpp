#include "core/launcher_log.hpp"

#include <string>
#include <system_error>

#include "platform/file_writer.hpp"

namespace rz::core {

LauncherLog::LauncherLog(std::filesystem::path file) : file_(std::move(file)) {}

void LauncherLog::write(std::string_view message) noexcept {
  try {
    // A lock that cannot be taken throws, and the line is dropped.
    const std::lock_guard lock(mutex_);

    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file_, ec);
    if (!ec && size >= kRotateAtBytes) {
      if (auto reset = platform::FileWriter::open(file_, platform::WriteMode::kTruncate)) {
        (void)reset->write(kRotatedLine);
      }
    }

    // One write of the whole line, so a reader never sees a line without its end.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    if (auto out = platform::FileWriter::open(file_, platform::WriteMode::kAppend)) (void)out->write(line);
  } catch (...) {
    // A log line is never worth failing the launcher for.
  }
}

}  // namespace rz::core
