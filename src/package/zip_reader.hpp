#pragma once
// Reading ZIP archives: the central directory, per-entry facts, and a stream of each entry's
// decompressed data. This is the only file that knows the ZIP library; callers see these types only.
//
// What the reader guarantees:
//  - Opening parses the central directory; a missing end record, a multi-disk archive or a bad
//    central directory fail to open. An entry's local header is read (and a bad offset found) when
//    the entry is opened. Entries of the same name are all listed, each under its own index: the
//    caller decides what a repeated name means.
//  - Entry names are the bytes stored in the archive, without any re-encoding.
//  - An entry stream checks the entry's CRC-32 and its declared size when the data ends; a mismatch,
//    like a corrupt or truncated Deflate stream, is reported as a read error, never as a clean end.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace rz::package {

// Failure codes of the reader; the detail carries the library's message.
inline constexpr std::string_view kZipOpen = "zip-open";
inline constexpr std::string_view kZipRead = "zip-read";

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;

struct ZipEntryInfo {
  std::string name;
  std::uint16_t method = 0;
  bool encrypted = false;
  // The Unix mode from the high 16 bits of the external attributes, present only for entries written
  // on a Unix system.
  std::optional<std::uint32_t> unix_mode;
  // The uncompressed size the central directory declares (not trusted by callers that verify sizes).
  std::uint64_t declared_size = 0;
};

// The decompressed data of one entry. Move-only; closes the entry when destroyed.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Reads up to out.size() bytes; 0 means the entry ended cleanly (CRC-32 and size verified).
  // Failure "zip-read" carries the library's message ("Invalid checksum", a Deflate error, ...) as
  // its detail.
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipReader;
  struct Impl;
  explicit ZipEntryStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ZipReader {
 public:
  // Failure "zip-open" (detail: the library's message) when the archive cannot be opened or parsed.
  [[nodiscard]] static Result<ZipReader> open(const std::filesystem::path& archive);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Number of entries in the central directory.
  std::uint64_t entry_count() const;

  // The entry's facts; failure "zip-read" for an index out of range or an unreadable entry.
  [[nodiscard]] Result<ZipEntryInfo> entry(std::uint64_t index) const;

  // Opens the entry's data; failure "zip-read" (encrypted entries and unsupported methods included).
  // The stream must not outlive this reader.
  [[nodiscard]] Result<ZipEntryStream> open_entry(std::uint64_t index) const;

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rz::package
