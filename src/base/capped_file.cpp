#include "base/capped_file.hpp"

#include <system_error>

#include "platform/file_writer.hpp"

namespace rz {

bool append_capped(const std::filesystem::path& file, std::string_view bytes) noexcept {
  try {
    // The writer never follows a link planted at the name and keeps the file private.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size >= kLogResetAtBytes) {
      auto reset = platform::FileWriter::open(file, platform::WriteMode::kTruncate);
      if (!reset || !reset->write(kLogResetLine)) return false;
    }
    auto out = platform::FileWriter::open(file, platform::WriteMode::kAppend);
    return out && out->write(bytes) && out->close();
  } catch (...) {
    return false;
  }
}

}  // namespace rz
