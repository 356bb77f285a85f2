#include "base/read_file.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fstream>
#include <span>
#include <vector>

#include "base/thread_slots.hpp"
#include "platform/cpu.hpp"
#include "platform/file_io.hpp"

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

namespace {

// A large file is read in runs of at least this many bytes, side by side: copying from the system's
// cache goes at one processor's speed, a few milliseconds for a manifest of several megabytes.
constexpr std::size_t kParallelReadBytes = std::size_t{1} << 20;
constexpr unsigned kMaxReadThreads = 4;

// Reads [begin, end) of `file` into `out` at the same offsets; false on an error or an early end.
bool read_range(const platform::ReadOnlyFile& file, char* out, std::size_t begin, std::size_t end) {
  const auto got =
      file.read_at(begin, std::span<std::byte>(reinterpret_cast<std::byte*>(out + begin), end - begin));
  return got && *got == end - begin;
}

// All of `file`, as long as it was when opened, into `text` (of that size); false when a read fails.
bool read_all(const platform::ReadOnlyFile& file, PaddedText& text) {
  const std::size_t size = text.size();
  const auto runs = static_cast<unsigned>(std::clamp<std::size_t>(
      size / kParallelReadBytes, 1, std::min(platform::usable_cpu_count(), kMaxReadThreads)));
  std::vector<char> ok(runs, 0);
  const bool ended = run_in_slots(runs, [&](unsigned index) {
    ok[index] = read_range(file, text.data(), size * index / runs, size * (index + 1) / runs) ? 1 : 0;
  });
  return ended && std::all_of(ok.begin(), ok.end(), [](char done) { return done != 0; });
}

}  // namespace

std::optional<PaddedText> read_padded_file(const std::filesystem::path& path, std::string_view front) {
  try {
    // Opening takes only a regular file, not through a link. The size is the one the file has now;
    // a file that changes meanwhile (a different length turns up), or one that cannot be opened so,
    // is read the general way, which also decides what is not a readable regular file.
    if (auto file = platform::ReadOnlyFile::open(path)) {
      PaddedText text(static_cast<std::size_t>(file->size()), front);
      std::byte after{};
      if (read_all(*file, text)) {
        const auto more = file->read_at(text.size(), std::span<std::byte>(&after, 1));
        if (more && *more == 0) return text;
      }
    }
    const auto bytes = read_whole_file(path);
    if (!bytes) return std::nullopt;
    return PaddedText(*bytes, front);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace rz
