#include "package/archive.hpp"

#include <gtest/gtest.h>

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
    m.files.push_back({item.name, item.data.size(), sha256_hex(item.data)});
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

}  // namespace
}  // namespace rz::package
