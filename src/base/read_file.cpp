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
    std::array<char, std::size_t{64} * 1024> chunk{};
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

std::optional<PaddedText> read_padded_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  try {
    if (!ec) {
      // One read of the size the file has now. A file that changes meanwhile (a different length
      // turns up) is read again the general way.
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::nullopt;
      PaddedText text(static_cast<std::size_t>(size));
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      if (in.bad()) return std::nullopt;
      if (static_cast<std::uintmax_t>(in.gcount()) == size &&
          in.peek() == std::ifstream::traits_type::eof() && !in.bad()) {
        return text;
      }
    }
    const auto bytes = read_whole_file(path);
    if (!bytes) return std::nullopt;
    return PaddedText(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace rz
