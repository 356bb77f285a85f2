#include "package/archive.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "base/digest.hpp"
#include "package/archive_fixture.hpp"
#include "package/path_rules.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace rz::package {
namespace {

using test::build_zip;
using test::pattern;
using test::ZipItem;

// The package every case starts from: one Deflate file, one stored file larger than the copy
// buffer, and a small stored file.
std::vector<ZipItem> base_items() {
  return {
      {.name = "app/main.py", .data = "print('hello')\n", .method = 8},
      {.name = "data/blob.bin", .data = pattern(3 * kUnpackChunk + 17, 131)},
      {.name = "readme.txt", .data = "read me"},
  };
}

Manifest manifest_for(const std::vector<ZipItem>& items) {
  Manifest m;
  m.v = 1;
  m.product = "quillmoth";
  m.edition = "workspace";
  m.version = "1.2.3";
  m.min_launcher = "1.0.0";
  m.entry = {"app/main.py", {}};
  m.health = {8765, "/health"};
  for (const ZipItem& item : items) {
    m.files.push_back({item.name, item.data.size(), sha256_digest(item.data)});
    m.archive.unpacked += item.data.size();
  }
  return m;
}

const std::string kManifestBytes = "{\"manifest\":\"bytes as delivered\"}";
const std::string kSignature = "c2lnbmF0dXJl\n";

struct Unpack {
  test::TempDir dir;
  fs::path archive = dir / "downloads" / "workspace-1.2.3.zip";
  fs::path staging = dir / "versions" / ".new-00112233aabb";
  Manifest manifest = manifest_for(base_items());

  explicit Unpack(const std::string& zip_bytes) {
    test::write_file(archive, zip_bytes);
    fs::create_directories(staging);
  }
  Status run() { return unpack_archive(archive, staging, manifest, kManifestBytes, kSignature); }
};

TEST(UnpackArchive, WritesEveryFileAndTheManifestFiles) {
  const auto items = base_items();
  Unpack u(build_zip(items));
  ASSERT_TRUE(u.run()) << u.run().error().code;
  for (const ZipItem& item : items) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(test::read_file(u.staging / item.name), item.data);
  }
  EXPECT_EQ(test::read_file(u.staging / ".rz-manifest.json"), kManifestBytes);
  EXPECT_EQ(test::read_file(u.staging / ".rz-manifest.sig"), kSignature);
  EXPECT_TRUE(fs::exists(u.archive));
}

// Archives as common tools write them, each with its own choice of data descriptors, local header
// fields, ZIP64 records and attributes: each unpacks as the package it holds.
TEST(UnpackArchive, ArchivesOfRealProducersUnpack) {
  // The producers are the build machine's tools, run through a POSIX shell; the Windows build of the
  // test (under Wine, whose shell is cmd) has neither. A missing tool on the build machine fails.
  if (std::system("true") != 0) GTEST_SKIP() << "needs a POSIX shell with the archive tools";
  test::TempDir source;
  const auto items = base_items();
  std::string files;
  for (const ZipItem& item : items) {
    test::write_file(source / item.name, item.data);
    files += " " + item.name;
  }
  const std::string python_zip =
      "python3 -c 'import sys, zipfile\n"
      "out = sys.stdout.buffer if sys.argv[1] == \"-\" else sys.argv[1]\n"
      "with zipfile.ZipFile(out, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
      "    [z.write(f) for f in sys.argv[2:]]' ";
  struct Producer {
    const char* name;
    std::string command;  // run in the source folder; OUT is the archive's path
  };
  const std::vector<Producer> producers = {
      {"libarchive (bsdtar)", "bsdtar --format zip -cf OUT" + files},
      {"libarchive (bsdtar), stored", "bsdtar --format zip --options zip:compression=store -cf OUT" + files},
      {"libarchive (cmake -E tar)", "cmake -E tar cf OUT --format=zip" + files},
      {"Info-ZIP", "zip -q -X OUT" + files},
      {"Info-ZIP -fd", "zip -q -X -fd OUT" + files},
      {"Info-ZIP -fz", "zip -q -X -fz OUT" + files},
      {"Info-ZIP to a pipe", "zip -q -X -" + files + " | cat > OUT"},
      {"7-Zip", "7zz a -tzip -bd -bso0 -bsp0 OUT" + files},
      {"Python zipfile", python_zip + "OUT" + files},
      {"Python zipfile to a pipe", python_zip + "-" + files + " | cat > OUT"},
  };
  for (const Producer& p : producers) {
    SCOPED_TRACE(p.name);
    test::TempDir out;
    const fs::path zip = out / "made.zip";
    std::string command = p.command;
    command.replace(command.find("OUT"), 3, "'" + zip.string() + "'");
    ASSERT_EQ(std::system(("cd '" + source.path().string() + "' && " + command).c_str()), 0) << command;
    Unpack u(test::read_file(zip));
    auto result = u.run();
    if (!result) {
      ADD_FAILURE() << result.error().code << ": " << result.error().detail;
      continue;
    }
    for (const ZipItem& item : items)
      EXPECT_EQ(test::read_file(u.staging / item.name), item.data) << item.name;
  }
}

TEST(UnpackArchive, EntryChecksGiveTheirCodesAndLeaveNoStaging) {
  using Edit = std::function<void(std::vector<ZipItem>&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string_view code;
    const char* detail;  // the entry named by the failure, when there is one
  };
  const std::vector<Case> cases = {
      {"one directory entry more than files",
       [](auto& items) { items.insert(items.begin(), ZipItem{.name = "app/"}); }, kZipExtraOrMissing,
       nullptr},
      {"one entry missing", [](auto& items) { items.pop_back(); }, kZipExtraOrMissing, nullptr},
      {"directory entry in place of a file", [](auto& items) { items[2] = ZipItem{.name = "docs/"}; },
       kZipBadEntry, "docs/"},
      {"backslash directory entry", [](auto& items) { items[2] = ZipItem{.name = "docs\\"}; }, kZipBadEntry,
       "docs\\"},
      {"symbolic link named like a manifest file", [](auto& items) { items[2].unix_mode = 0120777; },
       kZipBadEntry, "readme.txt"},
      {"symbolic link checked before the method",
       [](auto& items) { items[2].unix_mode = 0120777, items[2].method = 12; }, kZipBadEntry, "readme.txt"},
      {"bzip2 method", [](auto& items) { items[1].method = 12; }, kZipBadCompression, "data/blob.bin"},
      {"encrypted entry", [](auto& items) { items[2].encrypted = true; }, kUnpack, nullptr},
      {"name that climbs out", [](auto& items) { items[2].name = "../readme.txt"; }, kBadPathPart, nullptr},
      {"second entry of one name", [](auto& items) { items[2] = items[0]; }, kZipUnexpectedFile,
       "app/main.py"},
      {"name differing only in case", [](auto& items) { items[2].name = "README.txt"; }, kZipUnexpectedFile,
       "README.txt"},
      {"entry one byte long", [](auto& items) { items[1].data += 'x'; }, kZipEntryOverflow, "data/blob.bin"},
      {"entry one byte short", [](auto& items) { items[1].data.pop_back(); }, kZipEntrySize, "data/blob.bin"},
      {"altered content, CRC matching it", [](auto& items) { items[1].data[5] ^= 1; }, kZipEntryHash,
       "data/blob.bin"},
      {"altered content, CRC of the original",
       [](auto& items) {
         items[1].crc = test::crc32_of(items[1].data);
         items[1].data[5] ^= 1;
       },
       kUnpack, nullptr},
      {"broken Deflate stream",
       [](auto& items) { items[0].deflate_fault = test::DeflateFault::kBadBlockType; }, kUnpack, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = base_items();
    c.edit(items);
    Unpack u(build_zip(items));
    auto result = u.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code) << result.error().detail;
    if (c.detail != nullptr) {
      EXPECT_EQ(result.error().detail, c.detail);
    }
    EXPECT_FALSE(fs::exists(u.staging));
    EXPECT_TRUE(fs::exists(u.archive));
    EXPECT_FALSE(fs::exists(u.dir / "versions" / "readme.txt"));
  }
}

TEST(UnpackArchive, UnreadableArchiveIsUnpackAndStagingIsRemoved) {
  const std::string good = build_zip(base_items());
  for (const std::string& bytes : {std::string("not a zip at all"), good.substr(0, good.size() / 2)}) {
    Unpack u(bytes);
    test::write_file(u.staging / "partial", "left by the attempt");
    auto result = u.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, kUnpack);
    EXPECT_FALSE(fs::exists(u.staging));
    EXPECT_EQ(test::read_file(u.archive), bytes);
  }
}

TEST(UnpackArchive, StrictStructureAndEntryKinds) {
  using Edit = std::function<void(std::vector<ZipItem>&, test::ZipTrailer&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string_view code;  // empty: the archive unpacks
  };
  const auto unix_kind = [](std::uint32_t mode) {
    return [mode](std::vector<ZipItem>& items, test::ZipTrailer&) { items[2].unix_mode = mode; };
  };
  const std::vector<Case> cases = {
      {"local header names another file", [](auto& items, auto&) { items[2].local_name = "readme.txx"; },
       kUnpack},
      {"local header method differs", [](auto& items, auto&) { items[2].local_method = 8; }, kUnpack},
      {"local header size differs", [](auto& items, auto&) { items[1].local_size = 17; }, kUnpack},
      {"local header flags differ", [](auto& items, auto&) { items[2].local_flags_xor = 0x0800; }, kUnpack},
      {"data descriptors agreeing",
       [](auto& items, auto&) { items[0].descriptor = items[1].descriptor = true; }, ""},
      // With the descriptor flag each local field is zero or the central value, field by field.
      {"data descriptor, the local header giving the size only (libarchive)",
       [](auto& items, auto&) {
         for (auto& item : items)
           item.descriptor = true, item.local_size = static_cast<std::uint32_t>(item.data.size());
       },
       ""},
      {"data descriptor, the local header giving all three",
       [](auto& items, auto&) {
         items[1].descriptor = true,
         items[1].local_size = items[1].local_compressed = static_cast<std::uint32_t>(items[1].data.size());
         items[1].local_crc = test::crc32_of(items[1].data);
       },
       ""},
      {"data descriptor, another size in the local header",
       [](auto& items, auto&) { items[1].descriptor = true, items[1].local_size = 17; }, kUnpack},
      {"data descriptor, another compressed size in the local header",
       [](auto& items, auto&) { items[1].descriptor = true, items[1].local_compressed = 17; }, kUnpack},
      {"data descriptor, another CRC-32 in the local header",
       [](auto& items, auto&) { items[1].descriptor = true, items[1].local_crc = 1; }, kUnpack},
      {"data descriptor with another CRC-32",
       [](auto& items, auto&) { items[1].descriptor = true, items[1].descriptor_crc = 1; }, kUnpack},
      {"two central records at one local header", [](auto& items, auto&) { items[2].local_of = 0; }, kUnpack},
      {"data overlapping the next entry", [](auto& items, auto&) { items[0].compressed_size_delta = 1; },
       kUnpack},
      {"data running into the central directory",
       [](auto& items, auto&) { items[2].compressed_size_delta = 40; }, kUnpack},
      {"bytes hidden between entries", [](auto& items, auto&) { items[0].gap_after = "hidden"; }, kUnpack},
      {"bytes after the end record", [](auto&, auto& trailer) { trailer.after_end = "x"; }, kUnpack},
      {"a second end record in the comment",
       [](auto&, auto& trailer) { trailer.comment = "note " + test::empty_end_record(); }, kUnpack},
      {"an end-record signature in the comment",
       [](auto&, auto& trailer) { trailer.comment = std::string("PK\x05\x06 and text", 14); }, kUnpack},
      {"a plain comment", [](auto&, auto& trailer) { trailer.comment = "built by the publisher"; }, ""},
      {"ZIP64 size claiming more than the file holds",
       [](auto& items, auto&) { items[1].zip64_compressed = std::uint64_t{1} << 33; }, kUnpack},
      {"Unicode path field naming another file",
       [](auto& items, auto&) { items[2].extra = test::unicode_path_extra("readme.txt", "other.txt"); },
       kUnpack},
      {"directory by Unix mode", unix_kind(040755), kZipBadEntry},
      {"FIFO", unix_kind(010644), kZipBadEntry},
      {"character device", unix_kind(020644), kZipBadEntry},
      {"block device", unix_kind(060644), kZipBadEntry},
      {"socket", unix_kind(0140755), kZipBadEntry},
      {"Unix mode without file-type bits", unix_kind(0644), ""},
      {"directory by MS-DOS attribute",
       [](auto& items, auto&) { items[2].unix_mode = std::nullopt, items[2].dos_attributes = 0x10; },
       kZipBadEntry},
      {"MS-DOS directory attribute beside a regular Unix mode",
       [](auto& items, auto&) { items[2].dos_attributes = 0x10; }, kZipBadEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = base_items();
    test::ZipTrailer trailer;
    c.edit(items, trailer);
    Unpack u(build_zip(items, trailer));
    auto result = u.run();
    if (c.code.empty()) {
      ASSERT_TRUE(result) << result.error().code << " " << result.error().detail;
      EXPECT_EQ(test::read_file(u.staging / "data/blob.bin"), items[1].data);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code) << result.error().detail;
    if (c.code == kZipBadEntry) {
      EXPECT_EQ(result.error().detail, "readme.txt");
    }
    EXPECT_FALSE(fs::exists(u.staging));
  }
}

// Several entries fail; a slow failure at a low index must win over quick ones after it, however
// the threads happen to run.
TEST(UnpackArchive, FirstFailingEntryDecidesWhateverTheThreadTiming) {
  const auto many = [] {
    std::vector<ZipItem> items;
    for (int i = 0; i < 24; ++i) {
      items.push_back({.name = "f/" + std::to_string(100 + i),
                       .data = pattern(i == 3 ? 4 << 20 : 3000, 7 + i),
                       .method = static_cast<std::uint16_t>(i % 2 ? 8 : 0)});
    }
    return items;
  };
  struct Case {
    const char* name;
    std::vector<ZipItem> items;
    std::function<void(std::vector<ZipItem>&)> spoil;  // applied after the manifest is made
    std::string_view code;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"altered large entry before an overlong and an unreadable one", many(),
       [](auto& items) {
         items[3].data[(4 << 20) - 1] ^= 1;
         items[20].data += "more";
         items[22].deflate_fault = test::DeflateFault::kBadBlockType;
       },
       kZipEntryHash, "f/103"},
      {"altered large entry before a name the manifest lacks", many(),
       [](auto& items) {
         items[3].data[100] ^= 1;
         items[21].name = "f/x";
       },
       kZipEntryHash, "f/103"},
      {"a file, an altered entry, then a folder of the file's name",
       {{.name = "a", .data = "file"},
        {.name = "b", .data = pattern(2 << 20, 3)},
        {.name = "a/c", .data = "z"}},
       [](auto& items) { items[1].data[5] ^= 1; },
       kZipEntryHash,
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = c.items;
    const Manifest manifest = manifest_for(items);
    c.spoil(items);
    const std::string bytes = build_zip(items);
    for (int run = 0; run < 30; ++run) {
      Unpack u(bytes);
      u.manifest = manifest;
      auto result = unpack_archive(u.archive, u.staging, u.manifest, kManifestBytes, kSignature,
                                   {.workers = kMaxUnpackWorkers, .durable = false});
      ASSERT_FALSE(result);
      ASSERT_EQ(result.error().code, c.code) << "run " << run << ": " << result.error().detail;
      ASSERT_EQ(result.error().detail, c.detail) << "run " << run;
      ASSERT_FALSE(fs::exists(u.staging));
    }
  }
}

}  // namespace
}  // namespace rz::package
