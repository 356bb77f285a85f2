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

enum class DeflateFault { kNone, kBadBlockType, kTruncated, kTrailingBytes };

struct ZipItem {
  std::string name{};
  std::string data{};
  std::uint16_t method = 0;                          // 0 stored, 8 Deflate, anything else verbatim
  std::optional<std::uint32_t> unix_mode = 0100644;  // none: written as an MS-DOS entry
  bool encrypted = false;                            // sets the general-purpose encryption bit
  std::optional<std::uint32_t> crc{};                // override of the CRC-32 of `data`
  DeflateFault deflate_fault = DeflateFault::kNone;
  std::uint32_t dos_attributes = 0;  // low bits of the external attributes (0x10: directory)
  std::string extra{};               // extra-field records, in both headers
  // What the local header says where it is to disagree with the central record.
  std::optional<std::string> local_name{};
  std::optional<std::uint16_t> local_method{};
  std::uint16_t local_flags_xor = 0;
  std::optional<std::uint32_t> local_size{};
  std::optional<std::uint32_t> local_crc{};
  std::optional<std::uint32_t> local_compressed{};
  // Bit 3: CRC-32 and sizes zero in the local header (unless the three overrides above give them)
  // and given by a signed descriptor after the data (`descriptor_crc` overrides the CRC-32 it carries).
  bool descriptor = false;
  std::optional<std::uint32_t> descriptor_crc{};
  // The central record's compressed size, given as a ZIP64 value (the 32-bit field escaped).
  std::optional<std::uint64_t> zip64_compressed{};
  std::uint32_t compressed_size_delta = 0;  // added to the central record's compressed size
  std::string gap_after{};                  // bytes after the entry's data, before the next header
  std::optional<std::size_t> local_of{};    // the central record points at this item's local header
};

// Archive-level layout: the end record's comment and bytes after the end record.
struct ZipTrailer {
  std::string comment{};
  std::string after_end{};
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
  if (fault == DeflateFault::kTrailingBytes) out += "tail";
  return out;
}

}  // namespace detail

// The bytes of an archive holding `items` in this order (central directory in the same order).
inline std::string build_zip(const std::vector<ZipItem>& items, const ZipTrailer& trailer = {}) {
  using detail::put16;
  using detail::put32;
  std::string out;
  std::string central;
  std::vector<std::uint32_t> offsets;
  for (const ZipItem& item : items) {
    const std::string payload =
        item.method == 8 ? detail::stored_deflate(item.data, item.deflate_fault) : item.data;
    const std::uint32_t crc = item.crc.value_or(crc32_of(item.data));
    const std::uint16_t flags =
        static_cast<std::uint16_t>((item.encrypted ? 1 : 0) | (item.descriptor ? 8 : 0) | 0x0800);
    const std::string local_name = item.local_name.value_or(item.name);
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags ^ item.local_flags_xor);
    put16(out, item.local_method.value_or(item.method));
    put16(out, 0);     // time
    put16(out, 0x21);  // date 1980-01-01
    put32(out, item.local_crc.value_or(item.descriptor ? 0 : crc));
    put32(out,
          item.local_compressed.value_or(item.descriptor ? 0 : static_cast<std::uint32_t>(payload.size())));
    put32(out, item.local_size.value_or(item.descriptor ? 0 : static_cast<std::uint32_t>(item.data.size())));
    put16(out, static_cast<std::uint32_t>(local_name.size()));
    put16(out, static_cast<std::uint32_t>(item.extra.size()));
    out += local_name;
    out += item.extra;
    out += payload;
    if (item.descriptor) {
      put32(out, 0x08074b50);
      put32(out, item.descriptor_crc.value_or(crc));
      put32(out, static_cast<std::uint32_t>(payload.size()));
      put32(out, static_cast<std::uint32_t>(item.data.size()));
    }
    out += item.gap_after;

    std::string extra = item.extra;
    if (item.zip64_compressed) {
      put16(extra, 0x0001);
      put16(extra, 8);
      put32(extra, static_cast<std::uint32_t>(*item.zip64_compressed & 0xFFFFFFFF));
      put32(extra, static_cast<std::uint32_t>(*item.zip64_compressed >> 32));
    }
    put32(central, 0x02014b50);
    put16(central, item.unix_mode ? (3u << 8 | 20) : 20);  // made by: Unix or MS-DOS
    put16(central, 20);
    put16(central, flags);
    put16(central, item.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, item.zip64_compressed
                       ? 0xFFFFFFFF
                       : static_cast<std::uint32_t>(payload.size()) + item.compressed_size_delta);
    put32(central, static_cast<std::uint32_t>(item.data.size()));
    put16(central, static_cast<std::uint32_t>(item.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, (item.unix_mode ? *item.unix_mode << 16 : 0) | item.dos_attributes);
    put32(central, 0);  // local header offset, filled in below
    central += item.name;
    central += extra;
  }
  // Each central record's offset field, now that every local header has its place.
  for (std::size_t i = 0, pos = 0; i < items.size(); ++i) {
    const std::uint32_t offset = offsets[items[i].local_of.value_or(i)];
    for (int b = 0; b < 4; ++b) central[pos + 42 + b] = static_cast<char>((offset >> (8 * b)) & 0xFF);
    const auto len16 = [&](std::size_t at) {
      return static_cast<std::size_t>(static_cast<unsigned char>(central[at]) |
                                      static_cast<unsigned char>(central[at + 1]) << 8);
    };
    pos += 46 + len16(pos + 28) + len16(pos + 30) + len16(pos + 32);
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
  put16(out, static_cast<std::uint32_t>(trailer.comment.size()));
  out += trailer.comment;
  out += trailer.after_end;
  return out;
}

// An end record with no entries and no comment, as bytes (to hide inside a comment).
inline std::string empty_end_record() {
  std::string out;
  detail::put32(out, 0x06054b50);
  out.append(18, '\0');
  return out;
}

// An Info-ZIP Unicode path extra field naming `name` for a header that names `header_name`.
inline std::string unicode_path_extra(std::string_view header_name, std::string_view name) {
  std::string out;
  detail::put16(out, 0x7075);
  detail::put16(out, static_cast<std::uint32_t>(5 + name.size()));
  out.push_back(1);
  detail::put32(out, crc32_of(header_name));
  out += name;
  return out;
}

}  // namespace rz::test
