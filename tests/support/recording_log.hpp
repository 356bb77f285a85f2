#pragma once
// A LogSink that keeps every line it is given, for tests that look at the log words.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.hpp"

namespace rz::test {

class RecordingLog final : public LogSink {
 public:
  void write(std::string_view message) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(message);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace rz::test
