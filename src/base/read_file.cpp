#include "base/read_file.hpp"

#include <array>
#include <fstream>

namespace rz {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  // The stream library may throw from a failed read; any failure means "cannot be read".
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Block reads: a character iterator costs tens of milliseconds on a manifest of a few megabytes.
    std::string bytes;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) bytes.reserve(static_cast<std::size_t>(size));
    std::array<char, 64 * 1024> chunk;
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace rz
