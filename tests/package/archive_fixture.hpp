#pragma once
// Builds ZIP archives byte by byte for tests, including the malformed and hostile ones no archiver
// would write: duplicate names, symbolic-link and directory entries, the encryption flag, unknown
// methods, wrong CRC-32 values and broken Deflate streams. Method 8 entries are written as valid
// Deflate made of stored blocks, so the reader's inflate path runs without a compressor here.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::test {

inline std::uint32_t crc32_of(std::string_view data) {
  static const auto table = [] {
    std::vector<std::uint32_t> t(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Content that differs from byte to byte, so that misplaced or repeated bytes change the hash.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * seed + i / 4099 + seed) & 0xFF);
  return s;
}

enum class DeflateFault { kNone, kBadBlockType, kTruncated };

struct ZipItem {
  std::string name{};
  std::string data{};
  std::uint16_t method = 0;                          // 0 stored, 8 Deflate, anything else verbatim
  std::optional<std::uint32_t> unix_mode = 0100644;  // none: written as an MS-DOS entry
  bool encrypted = false;                            // sets the general-purpose encryption bit
  std::optional<std::uint32_t> crc{};                // override of the CRC-32 of `data`
  DeflateFault deflate_fault = DeflateFault::kNone;
};

namespace detail {

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Deflate made of stored blocks (BTYPE 00), each at most 65535 bytes.
inline std::string stored_deflate(std::string_view data, DeflateFault fault) {
  if (fault == DeflateFault::kBadBlockType) return std::string("\x07\x00\x00\x00", 4);  // BFINAL=1, BTYPE=11
  std::string out;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    const bool last = pos + n == data.size();
    out.push_back(static_cast<char>(last ? 1 : 0));
    put16(out, static_cast<std::uint32_t>(n));
    put16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out.append(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  // A stream cut inside its last block: the data runs out before the block does.
  if (fault == DeflateFault::kTruncated) out.resize(out.size() - std::min<std::size_t>(out.size() / 2, 1000));
  return out;
}

}  // namespace detail

// The bytes of an archive holding `items` in this order (central directory in the same order).
inline std::string build_zip(const std::vector<ZipItem>& items) {
  using detail::put16;
  using detail::put32;
  std::string out;
  std::string central;
  for (const ZipItem& item : items) {
    const std::string payload =
        item.method == 8 ? detail::stored_deflate(item.data, item.deflate_fault) : item.data;
    const std::uint32_t crc = item.crc.value_or(crc32_of(item.data));
    const std::uint16_t flags = static_cast<std::uint16_t>((item.encrypted ? 1 : 0) | 0x0800);
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, item.method);
    put16(out, 0);     // time
    put16(out, 0x21);  // date 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, static_cast<std::uint32_t>(item.data.size()));
    put16(out, static_cast<std::uint32_t>(item.name.size()));
    put16(out, 0);
    out += item.name;
    out += payload;

    put32(central, 0x02014b50);
    put16(central, item.unix_mode ? (3u << 8 | 20) : 20);  // made by: Unix or MS-DOS
    put16(central, 20);
    put16(central, flags);
    put16(central, item.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(payload.size()));
    put32(central, static_cast<std::uint32_t>(item.data.size()));
    put16(central, static_cast<std::uint32_t>(item.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, item.unix_mode ? *item.unix_mode << 16 : 0);
    put32(central, offset);
    central += item.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(items.size()));
  put16(out, static_cast<std::uint32_t>(items.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace rz::test
