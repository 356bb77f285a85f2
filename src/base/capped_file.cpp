#include "base/capped_file.hpp"

#include <fstream>
#include <system_error>

namespace rz {

bool append_capped(const std::filesystem::path& file, std::string_view bytes) noexcept {
  try {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size >= kLogResetAtBytes) {
      std::ofstream reset(file, std::ios::binary | std::ios::trunc);
      reset.write(kLogResetLine.data(), static_cast<std::streamsize>(kLogResetLine.size()));
      if (!reset) return false;
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

}  // namespace rz
