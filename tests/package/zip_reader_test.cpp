/*
 * Runs the ZIP reader over archives made by build_zip, comparing entry facts, contents and error
 * codes. The ZipReader tests write the archive to a temporary folder, open it and address entries
 * by index. The last test does the work in separate steps on bytes in memory: find the central
 * directory from the tail, parse it, then open each entry on a ZipByteSource. Failures fall into
 * two kinds: an archive whose structure cannot be read is refused on open with kZipOpen, while
 * damaged entry data shows up only during reading, with kZipRead.
 */
#include "package/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "package/archive_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::package {
namespace {

using test::build_zip;
using test::DeflateFault;
using test::ZipItem;

// Reads an entry to its end in small reads; the failure of the first failing read otherwise.
Result<std::string> read_all(const ZipReader& reader, std::uint64_t index) {
  auto stream = reader.open_entry(index);
  if (!stream) return fail(stream.error());
  std::string out;
  // Smaller than the large test entries, so they take many calls: 200000 bytes need at least 29
  // reads.
  std::vector<std::uint8_t> buffer(7000);
  for (;;) {
    auto n = stream->read(buffer);
    if (!n) return fail(n.error());
    // A read of zero bytes is the clean end of the entry, so damage has to arrive as an error
    // before it.
    if (*n == 0) return out;
    // A read may fill only part of the buffer, so just the first n bytes are taken.
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// Entries that cannot be read are still listed with their facts: method 12 and the encrypted one
// appear like the rest. Items that set no unix_mode are expected with 0100644, while an explicit
// nullopt must come back as no mode at all.
TEST(ZipReader, ReportsEntryFactsInCentralDirectoryOrder) {
  test::TempDir dir;
  const std::string big = test::pattern(200000, 131);
  test::write_file(dir / "a.zip", build_zip({
                                      {.name = "stored.txt", .data = "hello"},
                                      {.name = "dir/deflated.bin", .data = big, .method = 8},
                                      {.name = "link", .data = "target", .unix_mode = 0120777},
                                      {.name = "dos.txt", .data = "x", .unix_mode = std::nullopt},
                                      {.name = "secret", .data = std::string(20, 's'), .encrypted = true},
                                      {.name = "bz", .data = "zz", .method = 12},
                                      {.name = "caf\xc3\xa9/", .data = ""},
                                  }));
  auto reader = ZipReader::open(dir / "a.zip");
  ASSERT_TRUE(reader) << reader.error().detail;
  ASSERT_EQ(reader->entry_count(), 7u);

  struct Expected {
    std::string name;
    std::uint16_t method;
    bool encrypted;
    std::optional<std::uint32_t> mode;
    std::uint64_t size;
  };
  const std::vector<Expected> expected = {
      {"stored.txt", 0, false, 0100644, 5},   {"dir/deflated.bin", 8, false, 0100644, big.size()},
      {"link", 0, false, 0120777, 6},         {"dos.txt", 0, false, std::nullopt, 1},
      {"secret", 0, true, 0100644, 20},       {"bz", 12, false, 0100644, 2},
      {"caf\xc3\xa9/", 0, false, 0100644, 0},
  };
  for (std::uint64_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    auto info = reader->entry(i);
    ASSERT_TRUE(info) << info.error().detail;
    EXPECT_EQ(info->name, expected[i].name);
    EXPECT_EQ(info->method, expected[i].method);
    EXPECT_EQ(info->encrypted, expected[i].encrypted);
    EXPECT_EQ(info->unix_mode, expected[i].mode);
    EXPECT_EQ(info->declared_size, expected[i].size);
  }
  // Indexes run from 0 to 6, so 7 is the first one past the end.
  EXPECT_FALSE(reader->entry(7));

  auto stored = read_all(*reader, 0);
  ASSERT_TRUE(stored) << stored.error().detail;
  EXPECT_EQ(*stored, "hello");
  auto deflated = read_all(*reader, 1);
  ASSERT_TRUE(deflated) << deflated.error().detail;
  EXPECT_EQ(*deflated, big);
  EXPECT_FALSE(reader->open_entry(4)) << "an encrypted entry has no readable data";
}

// A wrong checksum can be known only after the last byte, so read_all has to go on to the end of
// the entry, where the error must take the place of the zero-byte read.
TEST(ZipReader, DamagedDataSurfacesAsReadErrorNotAsCleanEnd) {
  const std::string data = test::pattern(150000, 131);
  struct Case {
    const char* name;
    ZipItem item;
  };
  // The first row flips the lowest bit of the right checksum. The last has no data to deliver, so
  // the bytes after the stream must be noticed even though nothing is ever output.
  const std::vector<Case> cases = {
      {"stored, wrong CRC", {.name = "f", .data = data, .crc = test::crc32_of(data) ^ 1}},
      {"deflate, wrong CRC", {.name = "f", .data = data, .method = 8, .crc = 12345}},
      {"deflate, bad block type",
       {.name = "f", .data = data, .method = 8, .deflate_fault = DeflateFault::kBadBlockType}},
      {"deflate, stream cut short",
       {.name = "f", .data = data, .method = 8, .deflate_fault = DeflateFault::kTruncated}},
      {"deflate, bytes after the stream's end",
       {.name = "f", .data = data, .method = 8, .deflate_fault = DeflateFault::kTrailingBytes}},
      {"deflate, empty file with bytes after the stream",
       {.name = "f", .data = "", .method = 8, .deflate_fault = DeflateFault::kTrailingBytes}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "a.zip", build_zip({c.item}));
    auto reader = ZipReader::open(dir / "a.zip");
    // The directory is intact in these archives, so opening succeeds and the fault is left for the
    // read to find.
    ASSERT_TRUE(reader) << reader.error().detail;
    auto result = read_all(*reader, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, kZipRead);
    EXPECT_FALSE(result.error().detail.empty());
  }
}

TEST(ZipReader, RefusesWhatIsNotAReadableArchive) {
  const std::string good = build_zip({{.name = "a", .data = "abc"}, {.name = "b", .data = "def"}});
  std::string bad_offset = good;
  // The second central record's local-header offset points into the first entry's data.
  const std::size_t second_central = good.rfind("PK\x01\x02");
  // A central record keeps the offset of its local header at byte 42, in little-endian order, so
  // this changes the lowest byte.
  bad_offset[second_central + 42] = 5;
  std::string multi_disk = good;
  // Without an archive comment the end record is the last 22 bytes, and the disk number stands 4
  // bytes into it. The same size explains the cut-off row: with 10 bytes gone, the record is no
  // longer whole.
  multi_disk[multi_disk.size() - 22 + 4] = 1;  // number of this disk
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"not a zip", "just some text that is long enough to hold an end record, but none"},
      {"end record cut off", good.substr(0, good.size() - 10)},
      {"multi-disk", multi_disk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "a.zip", c.bytes);
    auto reader = ZipReader::open(dir / "a.zip");
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().code, kZipOpen);
  }
  test::TempDir dir;
  EXPECT_FALSE(ZipReader::open(dir / "missing.zip"));

  test::write_file(dir / "offset.zip", bad_offset);
  auto reader = ZipReader::open(dir / "offset.zip");
  // The wrong offset may be refused on open or only when the entry is opened or read, and both are
  // accepted. If the archive opens, the first entry must still read well and only the second may
  // fail.
  if (reader) {
    ASSERT_TRUE(read_all(*reader, 0));
    auto second = read_all(*reader, 1);
    ASSERT_FALSE(second) << "an entry whose local header is not where the directory says";
    EXPECT_EQ(second.error().code, kZipRead);
  }
}

// Names need not be unique, so entries are reached by index: the second "same" must yield its own
// data, not that of the first.
TEST(ZipReader, ListsEveryEntryOfARepeatedName) {
  test::TempDir dir;
  test::write_file(dir / "a.zip",
                   build_zip({{.name = "same", .data = "one"}, {.name = "same", .data = "two"}}));
  auto reader = ZipReader::open(dir / "a.zip");
  ASSERT_TRUE(reader) << reader.error().detail;
  ASSERT_EQ(reader->entry_count(), 2u);
  EXPECT_EQ(reader->entry(1)->name, "same");
  EXPECT_EQ(*read_all(*reader, 1), "two");
}

// The archive as bytes in memory, read the way a range-fetching caller would.
class MemorySource final : public ZipByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  // Gives fewer bytes than asked for near the end: with 100 bytes held, a read of 64 at offset 90
  // returns 10. An offset equal to the size returns 0 and is not an error.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count for
    // an offset past the end.
    if (offset > bytes_.size()) return fail(kZipRead, "beyond the end");
    const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  // Returns the whole archive when it is shorter than n. The span points into bytes_, so it is
  // valid only while this source lives.
  std::span<const std::uint8_t> tail(std::size_t n) const {
    n = std::min(n, bytes_.size());
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()) + bytes_.size() - n, n};
  }

 private:
  std::string bytes_;
};

// The 60000-byte comment puts the start of the end record 60022 bytes before the end of the
// archive, so the search has to go far back through the tail.
TEST(ZipReader, ParsesTheDirectoryFromTailBytesAndReadsEntriesFromAnySource) {
  const std::string big = test::pattern(300000, 17);
  // One archive larger than the tail window, one whose long comment fills most of the window.
  for (const std::string& bytes :
       {build_zip({{.name = "a.txt", .data = "alpha"}, {.name = "b.bin", .data = big, .method = 8}}),
        build_zip({{.name = "c.txt", .data = "gamma", .method = 8}}, {.comment = std::string(60000, 'c')})}) {
    const MemorySource source(bytes);
    // The total size goes along because the tail alone does not tell where in the archive it
    // begins.
    const auto where = locate_zip_central_directory(source.tail(kZipTailBytes), source.size());
    ASSERT_TRUE(where) << where.error().detail;
    // A view of exactly the directory's bytes, as a caller would have after fetching that one
    // range.
    const auto central = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + where->offset,
                                   static_cast<std::size_t>(where->size));
    const auto parsed = parse_zip_central_directory(central, *where, source.size());
    ASSERT_TRUE(parsed) << parsed.error().detail;
    // Reads the directory through the source in one call; it must find as many entries as the
    // separate steps did.
    const auto read = read_zip_directory(source);
    ASSERT_TRUE(read) << read.error().detail;
    ASSERT_EQ(parsed->entries.size(), read->entries.size());
    for (const ZipEntryInfo& entry : parsed->entries) {
      SCOPED_TRACE(entry.name);
      auto stream = open_zip_entry(source, entry);
      ASSERT_TRUE(stream) << stream.error().detail;
      std::string out;
      std::vector<std::uint8_t> buffer(65536);
      for (;;) {
        auto n = stream->read(buffer);
        ASSERT_TRUE(n) << n.error().detail;
        if (*n == 0) break;
        out.append(reinterpret_cast<const char*>(buffer.data()), *n);
      }
      // Size and checksum come from the parsed directory, so one check serves both archives
      // without a table of expected contents.
      EXPECT_EQ(out.size(), entry.declared_size);
      EXPECT_EQ(test::crc32_of(out), entry.crc32);
    }
  }
  const MemorySource source(build_zip({{.name = "a", .data = "x"}}));
  // An end record takes at least 22 bytes, so 10 bytes cannot hold one.
  EXPECT_FALSE(locate_zip_central_directory(source.tail(10), source.size())) << "a tail too short to search";
}

}  // namespace
}  // namespace rz::package
