#pragma once
// The launcher log: "launcher.log" in the data directory, one event word or failure code per line,
// nothing else on the line. The file is opened for each line and closed again, so other processes can
// read, move or delete it at any time; at 1 MiB it starts over with the line "log-rotated"
// (capped_file.hpp).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/capped_file.hpp"
#include "base/log_sink.hpp"

namespace rz::core {

class LauncherLog final : public LogSink {
 public:
  // A file of this size or more is reset before the next line is written.
  static constexpr std::uintmax_t kRotateAtBytes = kLogResetAtBytes;
  static constexpr std::string_view kRotatedLine = kLogResetLine;

  explicit LauncherLog(std::filesystem::path file);
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;

  // Appends `message` and a line feed. Safe to call from any thread; never fails towards the caller:
  // a missing folder, a full disk or any other error loses the line and nothing else.
  void write(std::string_view message) noexcept override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace rz::core
