#pragma once
// Where modules below the launcher core write their log words (event words and failure codes, one
// per call). The launcher log implements it; tests collect the words.
#include <string_view>

namespace rz {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One line's text, without its line feed. Never fails towards the caller; any thread.
  virtual void write(std::string_view message) noexcept = 0;
};

}  // namespace rz
