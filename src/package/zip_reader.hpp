#pragma once
// Reading ZIP archives strictly: the end records and the central directory, each entry's local header
// held against its central record, and a stream of each entry's decompressed data.
//
// What the reader guarantees:
//  - The archive says one thing only. There is exactly one end record, ending the archive (only its
//    own comment follows it, and that comment holds no second end record); the central directory
//    ends where the end records begin; the entries' local headers, data and data descriptors follow
//    each other from offset 0 up to the central directory, without gaps, overlaps or two records
//    sharing one local header; declared sizes (ZIP64 ones included) fit the bytes present.
//    Any of these failing is "zip-open" when the directory is read, or "zip-read" when the entry is
//    opened (the local-header checks).
//  - An entry's local header repeats its central record: name bytes, method, flags, and CRC-32 and
//    sizes where the local header carries them (zero or the same values under a data descriptor,
//    whose own values must match too).
//  - Entry names are the bytes stored in the archive, without any re-encoding; entries of the same
//    name are all listed, each under its own index (the caller decides what a repeated name means).
//  - An entry stream checks the CRC-32, the declared size and that the compressed data is used up
//    exactly when the data ends; a mismatch, like a corrupt or truncated Deflate stream, is a read
//    error ("zip-read"), never a clean end.
//
// The directory can be parsed from bytes in memory (the tail of a remote archive, say) and entry
// data read from any ZipByteSource, so a caller holding ranges of an archive uses the same checks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocab/result.hpp"

namespace rz::package {

// Failure codes of the reader: the archive's structure cannot be read, or an entry cannot; the
// detail says why.
inline constexpr std::string_view kZipOpen = "zip-open";
inline constexpr std::string_view kZipRead = "zip-read";

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;

// Host-system byte of "version made by" that marks a Unix mode in the external attributes.
inline constexpr std::uint8_t kZipHostUnix = 3;

// The archive bytes, at absolute offsets. read_at may be called from several threads at once.
class ZipByteSource {
 public:
  virtual ~ZipByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads out.size() bytes at `offset`, fewer only at the end of the archive.
  [[nodiscard]] virtual Result<std::size_t> read_at(std::uint64_t offset,
                                                    std::span<std::uint8_t> out) const = 0;
};

// A file on disk as a ZipByteSource.
[[nodiscard]] Result<std::unique_ptr<ZipByteSource>> open_zip_file(const std::filesystem::path& archive);

struct ZipEntryInfo {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general-purpose bit flags
  bool encrypted = false;
  std::uint8_t host = 0;  // high byte of "version made by"
  std::uint32_t external_attributes = 0;
  // The Unix mode from the high 16 bits of the external attributes, present only for entries written
  // on a Unix system.
  std::optional<std::uint32_t> unix_mode;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  // The uncompressed size the central directory declares (not trusted by callers that verify sizes).
  std::uint64_t declared_size = 0;
  std::uint64_t local_header_offset = 0;
  // Where the next local header, or the central directory, begins: this entry's local header, data
  // and data descriptor must fill the bytes up to it exactly.
  std::uint64_t span_end = 0;
};

struct ZipDirectory {
  std::uint64_t archive_size = 0;
  std::uint64_t central_offset = 0;
  std::uint64_t central_size = 0;
  std::vector<ZipEntryInfo> entries;  // in central-directory order
};

// The longest tail that can hold the end records: the end record with the longest comment, the
// ZIP64 locator and the ZIP64 end record.
inline constexpr std::size_t kZipTailBytes = 22 + 65535 + 20 + 56;

struct ZipCentralLocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// Finds the central directory from the archive's last bytes: `tail` holds the final tail.size()
// bytes of an archive of `archive_size` bytes, at least min(archive_size, kZipTailBytes) of them.
// "zip-open" when the end records are missing, repeated, multi-disk or inconsistent.
[[nodiscard]] Result<ZipCentralLocation> locate_zip_central_directory(std::span<const std::uint8_t> tail,
                                                                      std::uint64_t archive_size);

// Parses the central directory bytes found by locate_zip_central_directory and checks the entries'
// placement; "zip-open" on any fault.
[[nodiscard]] Result<ZipDirectory> parse_zip_central_directory(std::span<const std::uint8_t> central,
                                                               const ZipCentralLocation& where,
                                                               std::uint64_t archive_size);

// Both steps, reading from `source`.
[[nodiscard]] Result<ZipDirectory> read_zip_directory(const ZipByteSource& source);

// The decompressed data of one entry, with its own input buffer and inflate state. Move-only.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Reads up to out.size() bytes; 0 means the entry ended cleanly (CRC-32 and size verified).
  // Failure "zip-read" carries the reason ("CRC-32 mismatch", a Deflate error, ...) as its detail.
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend Result<ZipEntryStream> open_zip_entry(const ZipByteSource&, const ZipEntryInfo&);
  struct Impl;
  explicit ZipEntryStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads and checks the entry's local header (and data descriptor) and opens its data; "zip-read" on
// any fault, an encrypted entry or a method other than stored and Deflate included. `source` and
// `entry` must outlive the stream.
[[nodiscard]] Result<ZipEntryStream> open_zip_entry(const ZipByteSource& source, const ZipEntryInfo& entry);

// The entry whose local header starts at `offset`, as that header alone describes it, for reading an
// archive front to back before its central directory has arrived: name, method, flags, CRC-32 and
// sizes, with span_end where its data ends. The host and external attributes are unknown (zero).
// Empty where no entry can be read that way: no local header there (the central directory, say), a
// data descriptor after the data (its sizes come only with the central directory), a malformed
// extra field, or data that would run past source.size(). Failure only when the source cannot be read.
// open_zip_entry() then reads the entry's data; whatever is read this way must still be held against
// the central directory once it is at hand.
[[nodiscard]] Result<std::optional<ZipEntryInfo>> read_local_entry(const ZipByteSource& source,
                                                                   std::uint64_t offset);

// An archive file with its directory read.
class ZipReader {
 public:
  // Failure "zip-open" when the archive cannot be opened or parsed.
  [[nodiscard]] static Result<ZipReader> open(const std::filesystem::path& archive);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  const ZipDirectory& directory() const;

  // The entry's facts; failure "zip-read" for an index out of range.
  [[nodiscard]] Result<ZipEntryInfo> entry(std::uint64_t index) const;

  // Opens the entry's data (see open_zip_entry). Streams may be opened and read from several threads
  // at once; none may outlive this reader.
  [[nodiscard]] Result<ZipEntryStream> open_entry(std::uint64_t index) const;

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rz::package
