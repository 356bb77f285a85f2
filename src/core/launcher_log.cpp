#include "core/launcher_log.hpp"

#include <string>

#include "base/capped_file.hpp"

namespace rz::core {

LauncherLog::LauncherLog(std::filesystem::path file) : file_(std::move(file)) {}

void LauncherLog::write(std::string_view message) noexcept {
  try {
    // A lock that cannot be taken throws, and the line is dropped.
    const std::lock_guard lock(mutex_);
    // One write of the whole line, so a reader never sees a line without its end.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    append_capped(file_, line);
  } catch (...) {
    // A log line is never worth failing the launcher for.
  }
}

}  // namespace rz::core
