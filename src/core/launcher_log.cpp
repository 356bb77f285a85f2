#include "core/launcher_log.hpp"

#include <fstream>
#include <string>
#include <system_error>

namespace rz::core {

LauncherLog::LauncherLog(std::filesystem::path file) : file_(std::move(file)) {}

void LauncherLog::write(std::string_view message) noexcept {
  try {
    // A lock that cannot be taken throws, and the line is dropped.
    const std::lock_guard lock(mutex_);

    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file_, ec);
    if (!ec && size >= kRotateAtBytes) {
      std::ofstream reset(file_, std::ios::binary | std::ios::trunc);
      reset.write(kRotatedLine.data(), static_cast<std::streamsize>(kRotatedLine.size()));
    }

    // One write of the whole line, so a reader never sees a line without its end.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    // A log line is never worth failing the launcher for.
  }
}

}  // namespace rz::core
