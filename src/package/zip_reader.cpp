/*
 * Finds the end records in an archive's tail, decodes the central directory into entries with the
 * span of bytes each may fill, and streams an entry's data out, copied or inflated. The directory
 * has to be read first, because its sizes and spans are what open_zip_entry() holds the local
 * header, the end of the data and any data descriptor against. read_local_entry() works the other
 * way round and builds an entry from its local header alone. Failures met while opening the
 * archive or reading its directory carry kZipOpen, those of single entries kZipRead. A stream
 * borrows its source and its entry, so both must outlive it.
 */
#include "package/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/saturating.hpp"
#include "package/inflater.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"

namespace rz::package {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;

// The fixed parts only: names, extra fields and comments follow them and are added from the
// lengths each record states.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagMaskedDirectory = 0x2000;

// Escape values: a field with all bits set says that the real value is in a ZIP64 record.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Deflate cannot expand data by more than this factor (a 258-byte match per bit, roughly).
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Compressed bytes read ahead per entry stream.
constexpr std::size_t kInputChunk = 65536;

// ZIP numbers are little-endian. Building them byte by byte works at any alignment and on any
// host; the caller must have checked that the bytes are there.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

tl::unexpected<Failure> open_error(std::string detail) { return fail(kZipOpen, std::move(detail)); }
tl::unexpected<Failure> read_error(std::string detail) { return fail(kZipRead, std::move(detail)); }

class FileSource final : public ZipByteSource {
 public:
  explicit FileSource(platform::ReadOnlyFile file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_.size(); }
  // A short count is passed on as it is; read_exact() is what turns it into a failure.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    auto n = file_.read_at(offset, std::as_writable_bytes(out));
    if (!n) return platform::fail_file(kZipRead, "read", n.error());
    return *n;
  }

 private:
  platform::ReadOnlyFile file_;
};

// Reads exactly out.size() bytes or fails.
Status read_exact(const ZipByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  auto n = source.read_at(offset, out);
  if (!n) return fail(n.error());
  if (*n != out.size()) return read_error("archive ends early");
  return {};
}

// The values an extra-field block carries that this reader acts on.
struct Extras {
  // Both are views into the block given to parse_extras() and last only as long as its bytes. An
  // empty optional means the record is absent, which is not the same as a record of length 0.
  std::optional<std::span<const std::uint8_t>> zip64;
  std::optional<std::span<const std::uint8_t>> unicode_path;
};

// Splits an extra-field block into its records, which must fill it exactly, each known kind once.
Result<Extras> parse_extras(std::span<const std::uint8_t> block) {
  Extras extras;
  std::size_t pos = 0;
  while (pos < block.size()) {
    // A record is a 2-byte id, a 2-byte length and that many bytes. An 8-byte record in a 9-byte
    // block therefore fails here on the second round, with one byte left over.
    if (block.size() - pos < 4) return open_error("malformed extra field");
    const std::uint16_t id = le16(&block[pos]);
    const std::uint16_t size = le16(&block[pos + 2]);
    pos += 4;
    if (block.size() - pos < size) return open_error("malformed extra field");
    const auto data = block.subspan(pos, size);
    pos += size;
    // Other kinds are stepped over, though their length has been checked. A known kind given twice
    // is refused, because readers could differ in which one they believe.
    auto* slot = id == kExtraZip64 ? &extras.zip64 : id == kExtraUnicodePath ? &extras.unicode_path : nullptr;
    if (slot == nullptr) continue;
    if (*slot) return open_error("repeated extra field");
    *slot = data;
  }
  return extras;
}

// A Unicode path field names the entry for the tools that read it; it must name what the header
// names.
Status check_unicode_path(const Extras& extras, std::string_view name) {
  if (!extras.unicode_path) return {};
  const auto field = *extras.unicode_path;
  // The field holds a version byte, a 4-byte checksum and then the name. The name is compared in
  // full below, so the checksum is not consulted.
  if (field.size() < 5 || field[0] != 1) return open_error("malformed Unicode path field");
  const std::string_view other(reinterpret_cast<const char*>(field.data() + 5), field.size() - 5);
  if (other != name) return open_error("Unicode path field names another file");
  return {};
}

// The ZIP64 values of a central or local record: each 32-bit field that holds the escape value is
// replaced, in order, by the next 64-bit value; the field must hold exactly those.
struct Sizes {
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::uint64_t offset = 0;
};

// with_offset is false for local headers, which have no offset field. disk_escaped adds a 4-byte
// disk number after the 64-bit values. A central record with only its size escaped needs a field
// of exactly 8 bytes; with the disk number escaped too, exactly 12.
Result<Sizes> apply_zip64(Sizes raw, std::optional<std::span<const std::uint8_t>> field, bool with_offset,
                          bool disk_escaped) {
  const bool escaped[] = {raw.size == kMax32, raw.compressed == kMax32, with_offset && raw.offset == kMax32};
  std::uint64_t* targets[] = {&raw.size, &raw.compressed, &raw.offset};
  const std::size_t needed = std::count(std::begin(escaped), std::end(escaped), true);
  if (!field) {
    // Without the field an escape value is not taken as a number: a size of 0xFFFFFFFF is refused,
    // not read as 4294967295 bytes.
    if (needed != 0 || disk_escaped) return open_error("ZIP64 values missing");
    return raw;
  }
  const std::size_t expected = needed * 8 + (disk_escaped ? 4 : 0);
  // The exact length also bounds the reads below, which do no checks of their own.
  if (field->size() != expected) return open_error("ZIP64 field of the wrong length");
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!escaped[i]) continue;
    *targets[i] = le64(field->data() + pos);
    pos += 8;
  }
  // pos now stands just past the 64-bit values, where the disk number is.
  if (disk_escaped && le32(field->data() + pos) != 0) return open_error("multi-disk archive");
  return raw;
}

// One of the three flags is enough. Such an entry is still listed in the directory;
// open_zip_entry() is what refuses it.
bool encrypted_by(std::uint16_t flags) {
  return (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedDirectory)) != 0;
}

// The declared size must be one the compressed data can yield.
Status check_entry_sizes(const ZipEntryInfo& e) {
  if (e.method == kZipMethodStored && e.compressed_size != e.declared_size)
    return read_error("stored entry with two sizes");
  // Dividing cannot overflow, where multiplying the compressed size could. With 10 compressed
  // bytes a declared size of 11351 passes (11351 / 1032 = 10) and 11352 fails (11).
  if (e.method == kZipMethodDeflate && e.declared_size / kMaxDeflateRatio > e.compressed_size)
    return read_error("declared size beyond what its data can hold");
  return {};
}

}  // namespace

Result<std::unique_ptr<ZipByteSource>> open_zip_file(const std::filesystem::path& archive) {
  auto file = platform::ReadOnlyFile::open(archive);
  if (!file) return platform::fail_file(kZipOpen, "open", file.error());
  return std::unique_ptr<ZipByteSource>(std::make_unique<FileSource>(std::move(*file)));
}

// Makes no reads of its own: positions below are indexes into tail, and adding base turns them
// into archive offsets. A tail shorter than kZipTailBytes is accepted only when it is the whole
// archive.
Result<ZipCentralLocation> locate_zip_central_directory(std::span<const std::uint8_t> tail,
                                                        std::uint64_t archive_size) {
  if (tail.size() > archive_size || tail.size() < std::min<std::uint64_t>(archive_size, kZipTailBytes))
    return open_error("tail too short");
  // The tail's offset in the archive.
  const std::uint64_t base = archive_size - tail.size();
  if (tail.size() < kEndSize) return open_error("no end record");

  // The end record is the one whose comment ends the archive exactly. A second such record (one
  // inside the other's comment) or an end-record signature anywhere in the comment makes the archive
  // read differently by readers that search from the front or the back.
  std::optional<std::size_t> end_pos;
  // Starts at the last place with room for an end record and goes down to 0; the test comes before
  // the decrement, so index 0 is still examined. In a 100-byte tail p runs from 78 to 0, and a
  // record at 70 matches only if its comment length is 8 (70 + 22 + 8 = 100). The scan goes on
  // after a match, to find a second one.
  for (std::size_t p = tail.size() - kEndSize + 1; p-- > 0;) {
    if (le32(&tail[p]) != kEndSig || p + kEndSize + le16(&tail[p + 20]) != tail.size()) continue;
    if (end_pos) return open_error("a second end record");
    end_pos = p;
  }
  if (!end_pos) return open_error("no end record");
  for (std::size_t p = *end_pos + kEndSize; p + 4 <= tail.size(); ++p) {
    if (le32(&tail[p]) == kEndSig) return open_error("an end record signature inside the comment");
  }

  const std::uint8_t* end = &tail[*end_pos];
  const std::uint64_t end_offset = base + *end_pos;
  const std::uint16_t disk = le16(end + 4), cd_disk = le16(end + 6);
  const std::uint16_t disk_entries = le16(end + 8), total_entries = le16(end + 10);
  // The record stores the directory's size before its offset, while the location takes the offset
  // first, hence 16 before 12.
  ZipCentralLocation where{le32(end + 16), le32(end + 12), total_entries};
  std::uint64_t directory_end = end_offset;

  const bool has_locator =
      *end_pos >= kZip64LocatorSize && le32(&tail[*end_pos - kZip64LocatorSize]) == kZip64LocatorSig;
  // Any of these asks for ZIP64 records, so without a locator an entry count of exactly 65535 is
  // refused further down.
  const bool escaped = disk == kMax16 || cd_disk == kMax16 || disk_entries == kMax16 ||
                       total_entries == kMax16 || where.size == kMax32 || where.offset == kMax32;
  if (has_locator) {
    const std::uint8_t* loc = &tail[*end_pos - kZip64LocatorSize];
    // The ZIP64 end record must be on disk 0, and the total number of disks must be 1.
    if (le32(loc + 4) != 0 || le32(loc + 16) != 1) return open_error("multi-disk archive");
    // This offset comes from the archive, so it is compared with the only place allowed. With the
    // end record at 1000, the locator starts at 980 and the ZIP64 record must start at 924. The
    // first test below keeps the subtraction from wrapping, the last one keeps the record inside
    // the tail.
    const std::uint64_t z64_offset = le64(loc + 8);
    // The ZIP64 end record, without extensible data, sits right before its locator.
    if (end_offset < kZip64LocatorSize + kZip64EndSize ||
        z64_offset != end_offset - kZip64LocatorSize - kZip64EndSize || z64_offset < base)
      return open_error("ZIP64 end record not before its locator");
    const std::uint8_t* z = &tail[z64_offset - base];
    // The record's size field leaves out the signature and itself, 12 bytes together, so it must
    // say 44. A larger value would announce extensible data.
    if (le32(z) != kZip64EndSig || le64(z + 4) != kZip64EndSize - 12)
      return open_error("bad ZIP64 end record");
    // Both disk numbers must be 0, and the entries on this disk must be all the entries there are.
    if (le32(z + 16) != 0 || le32(z + 20) != 0 || le64(z + 24) != le64(z + 32))
      return open_error("multi-disk archive");
    const ZipCentralLocation wide{le64(z + 48), le64(z + 40), le64(z + 32)};
    // Each classic field either holds the escape value or agrees with the ZIP64 record.
    if ((total_entries != kMax16 && total_entries != wide.entries) ||
        (disk_entries != kMax16 && disk_entries != wide.entries) ||
        (where.size != kMax32 && where.size != wide.size) ||
        (where.offset != kMax32 && where.offset != wide.offset) || (disk != kMax16 && disk != 0) ||
        (cd_disk != kMax16 && cd_disk != 0))
      return open_error("end records disagree");
    where = wide;
    // The ZIP64 record comes before the classic one, so the directory has to end there instead.
    directory_end = z64_offset;
  } else {
    if (escaped) return open_error("ZIP64 end records missing");
    if (disk != 0 || cd_disk != 0 || disk_entries != total_entries) return open_error("multi-disk archive");
  }
  // The order is tested first, then the difference, so a huge 64-bit size cannot wrap a sum. With
  // directory_end at 924 and an offset of 800, only a size of 124 passes.
  if (where.offset > directory_end || directory_end - where.offset != where.size)
    return open_error("central directory does not end where the end records begin");
  // Each central record takes at least its fixed part.
  if (where.entries > where.size / kCentralHeaderSize) return open_error("entry count beyond the directory");
  return where;
}

// Works in two passes. The first decodes the records and keeps them in directory order; the second
// goes through them by local header offset to give each its span_end. The entry count is used for
// reserve() before any record is seen, so the location should be one that
// locate_zip_central_directory() returned.
Result<ZipDirectory> parse_zip_central_directory(std::span<const std::uint8_t> central,
                                                 const ZipCentralLocation& where,
                                                 std::uint64_t archive_size) {
  if (central.size() != where.size) return open_error("central directory of the wrong size");
  ZipDirectory dir;
  dir.archive_size = archive_size;
  dir.central_offset = where.offset;
  dir.central_size = where.size;
  dir.entries.reserve(static_cast<std::size_t>(where.entries));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < where.entries; ++i) {
    // Room for the fixed part is checked before its fields are read, and room for the three
    // variable parts before they are touched. The second subtraction below relies on the first
    // check.
    if (central.size() - pos < kCentralHeaderSize) return open_error("central directory cut short");
    const std::uint8_t* h = &central[pos];
    if (le32(h) != kCentralHeaderSig) return open_error("bad central directory record");
    const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    if (central.size() - pos - kCentralHeaderSize < name_len + extra_len + comment_len)
      return open_error("central directory cut short");
    ZipEntryInfo e;
    // The high byte of this field names the system the entry was made on, which decides how the
    // external attributes are read.
    e.host = static_cast<std::uint8_t>(le16(h + 4) >> 8);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.encrypted = encrypted_by(e.flags);
    e.crc32 = le32(h + 16);
    e.external_attributes = le32(h + 38);
    // On Unix the file mode is in the upper 16 bits; for other hosts unix_mode is left as it was.
    if (e.host == kZipHostUnix) e.unix_mode = e.external_attributes >> 16;
    e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_len);
    auto extras = parse_extras(central.subspan(pos + kCentralHeaderSize + name_len, extra_len));
    if (!extras) return fail(extras.error());
    if (auto unicode = check_unicode_path(*extras, e.name); !unicode) return fail(unicode.error());
    const std::uint16_t disk = le16(h + 34);
    // The values go in as size, compressed size, offset, the order in which ZIP64 values follow
    // one another. The record itself has the compressed size (20) before the size (24).
    auto sizes = apply_zip64({le32(h + 24), le32(h + 20), le32(h + 42)}, extras->zip64, true, disk == kMax16);
    if (!sizes) return fail(sizes.error());
    // The escape value passes here because apply_zip64() has already required the real disk number
    // to be 0.
    if (disk != 0 && disk != kMax16) return open_error("multi-disk archive");
    e.declared_size = sizes->size;
    e.compressed_size = sizes->compressed;
    e.local_header_offset = sizes->offset;
    dir.entries.push_back(std::move(e));
    pos += kCentralHeaderSize + name_len + extra_len + comment_len;
  }
  // The stated count must use up the whole directory, so records beyond it cannot go unnoticed.
  if (pos != central.size()) return open_error("bytes after the last central record");

  // Placement: local headers from offset 0, in offset order, each with room for its fixed header,
  // name and data before the next one; the last before the central directory.
  std::vector<std::size_t> order(dir.entries.size());
  // Indexes are sorted, not the entries, because ZipReader numbers entries by their place in the
  // directory.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return dir.entries[a].local_header_offset < dir.entries[b].local_header_offset;
  });
  // An archive with anything put in front of it, such as a self-extracting program, is refused
  // here.
  if (!order.empty() && dir.entries[order.front()].local_header_offset != 0)
    return open_error("bytes before the first entry");
  if (order.empty() && where.offset != 0) return open_error("bytes before the central directory");
  for (std::size_t k = 0; k < order.size(); ++k) {
    ZipEntryInfo& e = dir.entries[order[k]];
    // span_end is where the next local header begins, or the central directory for the last entry.
    // It is the limit that check_local_header() later requires the data, or its descriptor, to
    // reach exactly.
    e.span_end = k + 1 < order.size() ? dir.entries[order[k + 1]].local_header_offset : where.offset;
    // A lower bound, since the local extra field and a descriptor are not known yet. For a header
    // at 0 with a 5-byte name and 100 compressed bytes it is 30 + 5 + 100 = 135, so a next header
    // at 200 passes and one at 120 fails. Saturating sums keep huge sizes from wrapping to a small
    // value.
    const std::uint64_t least = saturating_add(
        saturating_add(e.local_header_offset, kLocalHeaderSize + e.name.size()), e.compressed_size);
    // After the sort this means equal offsets or, for the last entry, a header at or past the
    // central directory.
    if (e.span_end <= e.local_header_offset)
      return open_error(e.name + ": two records share one local header");
    if (least > e.span_end) return open_error(e.name + ": data overlaps what follows it");
  }
  return dir;
}

Result<ZipDirectory> read_zip_directory(const ZipByteSource& source) {
  const std::uint64_t size = source.size();
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipTailBytes)));
  // Wrapped again because the source reports kZipRead, while failures of this stage carry
  // kZipOpen.
  if (auto read = read_exact(source, size - tail.size(), tail); !read) return open_error(read.error().detail);
  auto where = locate_zip_central_directory(tail, size);
  if (!where) return fail(where.error());
  std::vector<std::uint8_t> central;
  const std::uint64_t tail_start = size - tail.size();
  // The directory often lies within the tail already read and is then copied from it, without a
  // second read. The locate step showed that it ends where the end records begin, so from + size
  // stays inside the tail.
  if (where->offset >= tail_start) {
    const auto from = static_cast<std::size_t>(where->offset - tail_start);
    central.assign(tail.begin() + static_cast<std::ptrdiff_t>(from),
                   tail.begin() + static_cast<std::ptrdiff_t>(from + where->size));
  } else {
    // Tested before the resize, so the buffer is never larger than the archive.
    if (where->size > size) return open_error("central directory beyond the archive");
    central.resize(static_cast<std::size_t>(where->size));
    if (auto read = read_exact(source, where->offset, central); !read) return open_error(read.error().detail);
  }
  return parse_zip_central_directory(central, *where, size);
}

// ---------------------------------------------------------------------------------------------------

struct ZipEntryStream::Impl {
  // Borrowed, like entry below: the stream reads through both pointers until its end.
  const ZipByteSource* source = nullptr;
  const ZipEntryInfo* entry = nullptr;
  std::uint64_t data_offset = 0;
  std::uint64_t compressed_left = 0;  // not yet read from the source
  // Uncompressed bytes handed out so far; finish() compares the total with the declared size.
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  bool done = false;
  std::optional<Inflater> inflater;
  std::vector<std::uint8_t> input;
  // The bytes of input in [input_pos, input_end) are read from the source but not yet taken by the
  // inflater.
  std::size_t input_pos = 0;
  std::size_t input_end = 0;

  Result<std::size_t> read_stored(std::span<std::uint8_t> out);
  Result<std::size_t> read_deflated(std::span<std::uint8_t> out);
  Status finish(std::uint32_t crc_seen);
};

// Reached only by a read that finds no more data. A caller must therefore read until it gets 0 or
// a failure: one that stops as soon as it has the declared number of bytes leaves the CRC-32
// unchecked.
Status ZipEntryStream::Impl::finish(std::uint32_t crc_seen) {
  done = true;
  if (produced != entry->declared_size) return read_error("size differs from the declared size");
  if (crc_seen != entry->crc32) return read_error("CRC-32 mismatch");
  return {};
}

Result<std::size_t> ZipEntryStream::Impl::read_stored(std::span<std::uint8_t> out) {
  // An empty entry gets here on its first read, with produced and crc still 0, which is also the
  // CRC-32 of no data.
  if (compressed_left == 0) {
    if (auto ok = finish(crc); !ok) return fail(ok.error());
    return std::size_t{0};
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), compressed_left));
  // The position follows from what is left. With data at 50, a compressed size of 100000 and 40000
  // left, the next read is at 50 + 60000 = 60050.
  const std::uint64_t at = data_offset + (entry->compressed_size - compressed_left);
  if (auto read = read_exact(*source, at, out.first(n)); !read) return fail(read.error());
  compressed_left -= n;
  produced += n;
  crc = crc32_update(crc, out.first(n));
  return n;
}

Result<std::size_t> ZipEntryStream::Impl::read_deflated(std::span<std::uint8_t> out) {
  // A step can take input and produce nothing. Returning 0 then would tell the caller that the
  // entry has ended, so the loop goes on until there is output, the end or a failure.
  for (;;) {
    // Refilled only when the last chunk is used up, so no leftover bytes have to be moved.
    if (input_pos == input_end && compressed_left > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), compressed_left));
      const std::uint64_t at = data_offset + (entry->compressed_size - compressed_left);
      if (auto read = read_exact(*source, at, std::span(input).first(n)); !read) return fail(read.error());
      compressed_left -= n;
      input_pos = 0;
      input_end = n;
    }
    auto step = inflater->run(std::span(input).subspan(input_pos, input_end - input_pos), out);
    if (!step) return read_error(step.error().detail);
    input_pos += step->consumed;
    produced = saturating_add(produced, step->produced);
    // Checked at each step, so a stream that expands past its declared size is stopped at once and
    // not at its end.
    if (produced > entry->declared_size) return read_error("more data than the declared size");
    if (step->finished) {
      // The compressed size has to match too: bytes left in the buffer or in the source after the
      // final block are refused.
      if (input_pos != input_end || compressed_left != 0) return read_error("data after the deflate stream");
      // The last data is returned first. The next read calls the inflater again without input and
      // needs it to report finished once more, with nothing produced.
      if (step->produced > 0) return step->produced;  // the end is checked by the next read
      if (auto ok = finish(inflater->crc32()); !ok) return fail(ok.error());
      return std::size_t{0};
    }
    if (step->produced > 0) return step->produced;
    // No output, no end and nothing left to feed: without this test the loop would never stop on a
    // stream cut short.
    if (input_pos == input_end && compressed_left == 0) return read_error("incomplete deflate stream");
  }
}

ZipEntryStream::ZipEntryStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defined where Impl is complete, which unique_ptr needs in order to
// destroy it.
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

Result<std::size_t> ZipEntryStream::read(std::span<std::uint8_t> out) {
  // An empty buffer gets 0 just as the end does, so a caller must offer room to tell the two
  // apart.
  if (out.empty() || impl_->done) return std::size_t{0};
  return impl_->inflater ? impl_->read_deflated(out) : impl_->read_stored(out);
}

namespace {

// Checks the data descriptor that follows the data: with or without its signature, with 32- or
// 64-bit sizes, it must repeat the central record and end exactly where the entry's span ends.
Status check_descriptor(const ZipByteSource& source, const ZipEntryInfo& e, std::uint64_t data_end) {
  if (data_end > e.span_end) return read_error("data runs past the next entry");
  const std::uint64_t room = e.span_end - data_end;
  // The longest form is 4 bytes of signature, 4 of CRC-32 and two 8-byte sizes, 24 in all. The
  // limit also keeps the read inside the array.
  if (room > 24) return read_error("bytes between the entry and the next");
  std::array<std::uint8_t, 24> bytes{};
  const auto n = static_cast<std::size_t>(room);
  if (auto read = read_exact(source, data_end, std::span(bytes).first(n)); !read) return read;
  // The lengths tell the forms apart: 12 and 20 bytes without the signature, 16 and 24 with it,
  // for 32- and 64-bit sizes. The unsigned form is tried even when the first bytes look like a
  // signature, because they may be a CRC-32 of that value.
  for (const bool signed_form : {true, false}) {
    const std::size_t start = signed_form ? 4 : 0;
    if (signed_form && (n < 4 || le32(bytes.data()) != kDescriptorSig)) continue;
    const std::uint8_t* d = bytes.data() + start;
    if (n == start + 12 && le32(d) == e.crc32 && le32(d + 4) == e.compressed_size &&
        le32(d + 8) == e.declared_size)
      return {};
    if (n == start + 20 && le32(d) == e.crc32 && le64(d + 4) == e.compressed_size &&
        le64(d + 12) == e.declared_size)
      return {};
  }
  return read_error("data descriptor disagrees with the central directory");
}

// The local header must repeat the central record.
Result<std::uint64_t> check_local_header(const ZipByteSource& source, const ZipEntryInfo& e) {
  std::array<std::uint8_t, kLocalHeaderSize> h{};
  if (auto read = read_exact(source, e.local_header_offset, h); !read) return fail(read.error());
  if (le32(h.data()) != kLocalHeaderSig) return read_error("no local header where the directory says");
  const std::uint16_t flags = le16(&h[6]);
  if (flags != e.flags) return read_error("local header flags differ");
  if (le16(&h[8]) != e.method) return read_error("local header method differs");
  const std::size_t name_len = le16(&h[26]), extra_len = le16(&h[28]);
  if (name_len != e.name.size()) return read_error("local header name differs");
  std::vector<std::uint8_t> rest(name_len + extra_len);
  if (auto read = read_exact(source, e.local_header_offset + kLocalHeaderSize, rest); !read)
    return fail(read.error());
  if (std::memcmp(rest.data(), e.name.data(), name_len) != 0) return read_error("local header name differs");
  // The local extra field need not equal the central one, but it is held to the same rules. Its
  // failures are turned into kZipRead, as this is about one entry.
  auto extras = parse_extras(std::span(rest).subspan(name_len));
  if (!extras) return read_error(extras.error().detail);
  if (auto unicode = check_unicode_path(*extras, e.name); !unicode) return read_error(unicode.error().detail);

  const std::uint32_t crc = le32(&h[14]);
  auto sizes = apply_zip64({le32(&h[22]), le32(&h[18]), 0}, extras->zip64, false, false);
  if (!sizes) return read_error(sizes.error().detail);
  const bool descriptor = (flags & kFlagDescriptor) != 0;
  // With the descriptor flag a writer leaves zero what it did not know yet when it wrote the header
  // (libarchive writes the size it knows and zero for the CRC-32 and the compressed size); each
  // field is zero or the central record's value, field by field.
  const auto agrees = [descriptor](std::uint64_t local, std::uint64_t central) {
    return local == central || (descriptor && local == 0);
  };
  if (!agrees(crc, e.crc32) || !agrees(sizes->size, e.declared_size) ||
      !agrees(sizes->compressed, e.compressed_size))
    return read_error("local header CRC-32 or sizes differ");

  // The local lengths count here, since the local extra field may be longer or shorter than the
  // central one. A header at 200 with a 5-byte name and 20 extra bytes puts the data at 255, and
  // 100 compressed bytes end at 355.
  const std::uint64_t data_offset = e.local_header_offset + kLocalHeaderSize + name_len + extra_len;
  const std::uint64_t data_end = saturating_add(data_offset, e.compressed_size);
  if (data_end > source.size()) return read_error("data runs past the end of the archive");
  if (descriptor) {
    if (auto checked = check_descriptor(source, e, data_end); !checked) return fail(checked.error());
  } else if (data_end != e.span_end) {
    // Without a descriptor the data must end exactly at span_end, so no bytes can hide between two
    // entries.
    return read_error(data_end > e.span_end ? "data runs past the next entry"
                                            : "bytes between the entry and the next");
  }
  return data_offset;
}

}  // namespace

// An empty result means that the local header alone cannot settle the entry, which is not a
// failure; only a failed read is one. The entry's values are the local header's own claims, so
// passing it to open_zip_entry() checks the data against them but says nothing about the central
// directory. span_end is where the next header would start.
Result<std::optional<ZipEntryInfo>> read_local_entry(const ZipByteSource& source, std::uint64_t offset) {
  std::array<std::uint8_t, kLocalHeaderSize> h{};
  // The size is compared first, as the subtraction would wrap for a source shorter than one
  // header.
  if (source.size() < kLocalHeaderSize || offset > source.size() - kLocalHeaderSize)
    return std::optional<ZipEntryInfo>{};
  if (auto read = read_exact(source, offset, h); !read) return fail(read.error());
  if (le32(h.data()) != kLocalHeaderSig) return std::optional<ZipEntryInfo>{};
  ZipEntryInfo e;
  e.flags = le16(&h[6]);
  // Where a data descriptor follows the data, only the central directory says where the data ends.
  if ((e.flags & kFlagDescriptor) != 0) return std::optional<ZipEntryInfo>{};
  e.method = le16(&h[8]);
  e.encrypted = encrypted_by(e.flags);
  e.crc32 = le32(&h[14]);
  const std::size_t name_len = le16(&h[26]), extra_len = le16(&h[28]);
  std::vector<std::uint8_t> rest(name_len + extra_len);
  if (auto read = read_exact(source, offset + kLocalHeaderSize, rest); !read) return fail(read.error());
  e.name.assign(reinterpret_cast<const char*>(rest.data()), name_len);
  auto extras = parse_extras(std::span(rest).subspan(name_len));
  if (!extras) return std::optional<ZipEntryInfo>{};
  auto sizes = apply_zip64({le32(&h[22]), le32(&h[18]), 0}, extras->zip64, false, false);
  if (!sizes) return std::optional<ZipEntryInfo>{};
  e.declared_size = sizes->size;
  e.compressed_size = sizes->compressed;
  e.local_header_offset = offset;
  // A huge compressed size saturates instead of wrapping, so the test below still catches it as
  // running past the source.
  e.span_end = saturating_add(offset + kLocalHeaderSize + name_len + extra_len, e.compressed_size);
  if (e.span_end > source.size()) return std::optional<ZipEntryInfo>{};
  return std::optional<ZipEntryInfo>(std::move(e));
}

// What can be refused from the entry alone comes first, then the local header is read and
// compared. The size and CRC-32 of the data itself are checked only as the stream is read to its
// end.
Result<ZipEntryStream> open_zip_entry(const ZipByteSource& source, const ZipEntryInfo& entry) {
  if (entry.encrypted) return read_error("encrypted entry");
  if (entry.method != kZipMethodStored && entry.method != kZipMethodDeflate)
    return read_error("compression method " + std::to_string(entry.method) + " not supported");
  if (auto consistent = check_entry_sizes(entry); !consistent) return fail(consistent.error());
  auto data_offset = check_local_header(source, entry);
  if (!data_offset) return fail(data_offset.error());
  auto impl = std::make_unique<ZipEntryStream::Impl>();
  impl->source = &source;
  impl->entry = &entry;
  impl->data_offset = *data_offset;
  impl->compressed_left = entry.compressed_size;
  if (entry.method == kZipMethodDeflate) {
    impl->inflater.emplace();
    // A small entry gets a buffer of just its compressed size: 300 bytes for 300, not the full
    // 65536.
    impl->input.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, entry.compressed_size)));
  }
  return ZipEntryStream(std::move(impl));
}

// ---------------------------------------------------------------------------------------------------

struct ZipReader::Impl {
  // Streams point into both members. They live on the heap behind impl_, so moving a ZipReader
  // leaves open streams usable, while destroying it or assigning another reader to it does not.
  std::unique_ptr<ZipByteSource> source;
  ZipDirectory directory;
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& archive) {
  auto source = open_zip_file(archive);
  if (!source) return fail(source.error());
  auto directory = read_zip_directory(**source);
  if (!directory) return fail(kZipOpen, directory.error().detail);
  auto impl = std::make_unique<Impl>();
  impl->source = std::move(*source);
  impl->directory = std::move(*directory);
  return ZipReader(std::move(impl));
}

std::uint64_t ZipReader::entry_count() const { return impl_->directory.entries.size(); }

const ZipDirectory& ZipReader::directory() const { return impl_->directory; }

// Returns a copy, which stays usable after the reader is gone. The index is the entry's place in
// the central directory, not its place in the file.
Result<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
  if (index >= impl_->directory.entries.size()) return read_error("no entry " + std::to_string(index));
  return impl_->directory.entries[static_cast<std::size_t>(index)];
}

Result<ZipEntryStream> ZipReader::open_entry(std::uint64_t index) const {
  if (index >= impl_->directory.entries.size()) return read_error("no entry " + std::to_string(index));
  // Passes the directory's own entry and not a copy, because the stream keeps its address.
  return open_zip_entry(*impl_->source, impl_->directory.entries[static_cast<std::size_t>(index)]);
}

}  // namespace rz::package
