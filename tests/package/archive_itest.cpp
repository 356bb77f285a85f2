#include "package/archive.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "base/digest.hpp"
#include "package/archive_fixture.hpp"
#include "package/path_rules.hpp"
#include "package/streamed_unpack.hpp"
#include "platform/file_io.hpp"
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

// How the archive reaches the unpack: whole, or growing the way a download writes it, with a
// StreamedUnpack following it and unpack_archive taking over what that wrote. Both must give the
// same answer and the same files.
enum class Feed { kWhole, kStreamed };
constexpr Feed kFeeds[] = {Feed::kWhole, Feed::kStreamed};
const char* feed_name(Feed feed) { return feed == Feed::kWhole ? "whole archive" : "streamed archive"; }

// Bytes per write of a streamed archive: odd, so that headers and data are split anywhere.
constexpr std::size_t kStreamWrite = 4099;

struct Unpack {
  test::TempDir dir;
  fs::path archive = dir / "downloads" / "workspace-1.2.3.zip";
  fs::path staging = dir / "versions" / ".new-00112233aabb";
  Manifest manifest = manifest_for(base_items());
  std::string bytes;
  StreamedFiles streamed;  // what the streamed feed left, after run(Feed::kStreamed)

  explicit Unpack(const std::string& zip_bytes) : bytes(zip_bytes) {
    test::write_file(archive, zip_bytes);
    fs::create_directories(staging);
  }

  // The streamed feed: the archive file starts empty and grows write by write; `until` cuts it
  // short (the StreamedUnpack is then given up, as after a failed download).
  StreamedFiles stream(const std::string& content, std::size_t until = std::string::npos) {
    test::write_file(archive, "");
    // The download's manifest gives the archive's length, which tells the unpack where it ends.
    Manifest download_manifest = manifest;
    download_manifest.archive.bytes = content.size();
    auto unpack = StreamedUnpack::start(archive, staging, download_manifest);
    EXPECT_TRUE(unpack) << unpack.error().detail;
    if (!unpack) return {};
    std::ofstream out(archive, std::ios::binary | std::ios::app);
    const std::size_t end = std::min(until, content.size());
    for (std::size_t at = 0; at < end; at += kStreamWrite) {
      const std::size_t n = std::min(kStreamWrite, end - at);
      out.write(content.data() + at, static_cast<std::streamsize>(n));
      out.flush();
      (*unpack)->advance(at + n);
    }
    if (end < content.size()) (*unpack)->give_up();
    return (*unpack)->finish();
  }

  Status run(Feed feed = Feed::kWhole, UnpackOptions options = {}) {
    if (feed == Feed::kStreamed) {
      streamed = stream(bytes);
      options.streamed = &streamed;
    }
    return unpack_archive(archive, staging, manifest, kManifestBytes, kSignature, options);
  }
};

TEST(UnpackArchive, WritesEveryFileAndTheManifestFiles) {
  const auto items = base_items();
  for (const Feed feed : kFeeds) {
    SCOPED_TRACE(feed_name(feed));
    Unpack u(build_zip(items));
    const auto result = u.run(feed);
    ASSERT_TRUE(result) << result.error().code;
    for (const ZipItem& item : items) {
      SCOPED_TRACE(item.name);
      EXPECT_EQ(test::read_file(u.staging / item.name), item.data);
    }
    EXPECT_EQ(test::read_file(u.staging / ".rz-manifest.json"), kManifestBytes);
    EXPECT_EQ(test::read_file(u.staging / ".rz-manifest.sig"), kSignature);
    EXPECT_EQ(test::read_file(u.archive), u.bytes);
  }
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
    for (const Feed feed : kFeeds) {
      SCOPED_TRACE(feed_name(feed));
      Unpack u(test::read_file(zip));
      auto result = u.run(feed);
      if (!result) {
        ADD_FAILURE() << result.error().code << ": " << result.error().detail;
        continue;
      }
      for (const ZipItem& item : items)
        EXPECT_EQ(test::read_file(u.staging / item.name), item.data) << item.name;
    }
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
    for (const Feed feed : kFeeds) {
      SCOPED_TRACE(std::string(c.name) + ", " + feed_name(feed));
      auto items = base_items();
      c.edit(items);
      Unpack u(build_zip(items));
      auto result = u.run(feed);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, c.code) << result.error().detail;
      if (c.detail != nullptr) {
        EXPECT_EQ(result.error().detail, c.detail);
      }
      EXPECT_FALSE(fs::exists(u.staging));
      EXPECT_EQ(test::read_file(u.archive), u.bytes);
      EXPECT_FALSE(fs::exists(u.dir / "versions" / "readme.txt"));
    }
  }
}

// An entry large enough to be written and hashed on a thread of its own, beside its inflate, is held
// to the same checks with the same answers as a small one.
TEST(UnpackArchive, LargeEntryWrittenBesideItsInflateIsCheckedTheSame) {
  struct Case {
    const char* name;
    std::function<void(ZipItem&)> spoil;  // applied after the manifest is made
    std::string_view code;                // empty: the unpack succeeds
  };
  const std::vector<Case> cases = {
      {"intact", [](ZipItem&) {}, ""},
      {"one byte long", [](ZipItem& item) { item.data += 'x'; }, kZipEntryOverflow},
      {"one byte short", [](ZipItem& item) { item.data.pop_back(); }, kZipEntrySize},
      {"last byte altered, CRC matching it", [](ZipItem& item) { item.data.back() ^= 1; }, kZipEntryHash},
      {"content altered, CRC of the original",
       [](ZipItem& item) {
         item.crc = test::crc32_of(item.data);
         item.data[item.data.size() / 2] ^= 1;
       },
       kUnpack},
      {"Deflate stream cut short", [](ZipItem& item) { item.deflate_fault = test::DeflateFault::kTruncated; },
       kUnpack},
  };
  for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
    auto items = base_items();
    items[1] = {.name = "data/large.bin", .data = pattern(kSplitEntryBytes + 17, 29), .method = method};
    const Manifest manifest = manifest_for(items);
    for (const Case& c : cases) {
      // Stored data differs from Deflate only before the hand-over: the faults are tried on Deflate.
      if (method == 0 && !c.code.empty()) continue;
      auto spoiled = items;
      c.spoil(spoiled[1]);
      const std::string bytes = build_zip(spoiled);
      for (const Feed feed : kFeeds) {
        SCOPED_TRACE(std::string(c.name) + (method == 8 ? ", Deflate, " : ", stored, ") + feed_name(feed));
        Unpack u(bytes);
        u.manifest = manifest;
        const auto result = u.run(feed);
        if (c.code.empty()) {
          ASSERT_TRUE(result) << result.error().code << ": " << result.error().detail;
          EXPECT_EQ(test::read_file(u.staging / "data/large.bin"), items[1].data);
          continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code) << result.error().detail;
        if (c.code != kUnpack) {
          EXPECT_EQ(result.error().detail, "data/large.bin");
        }
        EXPECT_FALSE(fs::exists(u.staging));
      }
    }
  }
}

std::mutex g_synced_mutex;
std::set<fs::path> g_synced;

// Before the swap, the names of the files must be on the disk as well as their bytes: every folder
// the unpack made is synced, and the staging folder.
TEST(UnpackArchive, DurableUnpackSyncsEveryFolderItMade) {
  auto items = base_items();
  items.push_back({.name = "app/lib/deep/util.py", .data = "x = 1\n"});
  for (const Feed feed : kFeeds) {
    SCOPED_TRACE(feed_name(feed));
    Unpack u(build_zip(items));
    u.manifest = manifest_for(items);
    g_synced.clear();
    platform::set_directory_sync_observer([](const fs::path& dir) {
      std::lock_guard lock(g_synced_mutex);
      g_synced.insert(dir.lexically_normal());
    });
    const auto result = u.run(feed);
    platform::set_directory_sync_observer(nullptr);
    ASSERT_TRUE(result) << result.error().code << ": " << result.error().detail;
    EXPECT_TRUE(g_synced.contains(u.staging.lexically_normal()));
    for (const char* folder : {"app", "app/lib", "app/lib/deep", "data"}) {
      EXPECT_TRUE(g_synced.contains((u.staging / folder).lexically_normal())) << folder;
    }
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
      // The local header alone is right and the entry can be written from it; the central record
      // it is held against later is not.
      {"central CRC-32 differs from a right local header",
       [](auto& items, auto&) {
         items[2].local_crc = test::crc32_of(items[2].data);
         items[2].crc = items[2].local_crc.value() ^ 1;
       },
       kUnpack},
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
    for (const Feed feed : kFeeds) {
      SCOPED_TRACE(std::string(c.name) + ", " + feed_name(feed));
      auto items = base_items();
      test::ZipTrailer trailer;
      c.edit(items, trailer);
      Unpack u(build_zip(items, trailer));
      auto result = u.run(feed);
      if (c.code.empty()) {
        EXPECT_TRUE(result) << result.error().code << " " << result.error().detail;
        if (result) {
          EXPECT_EQ(test::read_file(u.staging / "data/blob.bin"), items[1].data);
        }
        continue;
      }
      EXPECT_FALSE(result);
      if (result) continue;
      EXPECT_EQ(result.error().code, c.code) << result.error().detail;
      if (c.code == kZipBadEntry) {
        EXPECT_EQ(result.error().detail, "readme.txt");
      }
      EXPECT_FALSE(fs::exists(u.staging));
    }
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

// What the unpack during the download hands over: the entries it could write from their local
// headers alone, or nothing usable after a failure or a cut; the unpack of the whole archive then
// ends as it would have without it.
TEST(StreamedUnpack, HandsOverTheEntriesItWroteOrNothingAfterAFailureOrACut) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ZipItem>&, Manifest&)> edit;
    std::size_t cut_at;  // bytes streamed before the unpack is given up; npos for all
    bool usable;
    std::vector<std::string> handed_over;  // when usable (otherwise what was written is thrown away)
    std::string_view code;                 // of the unpack that follows; empty when it succeeds
  };
  const std::vector<Case> cases = {
      {"plain archive",
       [](auto&, auto&) {},
       std::string::npos,
       true,
       {"app/main.py", "data/blob.bin", "readme.txt"},
       ""},
      {"a data descriptor ends what the local headers can tell",
       [](auto& items, auto&) { items[1].descriptor = true; },
       std::string::npos,
       true,
       {"app/main.py"},
       ""},
      {"a local name the manifest lacks is passed over, and the central directory judges it",
       [](auto& items, auto&) { items[0].local_name = "app/other.py"; },
       std::string::npos,
       true,
       {"data/blob.bin", "readme.txt"},
       kUnpack},
      {"cut inside the large entry", [](auto&, auto&) {}, 100000, false, {}, ""},
      {"an entry that fails its digest",
       [](auto&, auto& m) { m.files[2].sha256[0] ^= 1; },
       std::string::npos,
       false,
       {},
       kZipEntryHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = base_items();
    Unpack u(build_zip(items));
    c.edit(items, u.manifest);
    u.bytes = build_zip(items);
    const StreamedFiles streamed = u.stream(u.bytes, c.cut_at);
    EXPECT_EQ(streamed.usable, c.usable);
    std::vector<std::string> names;
    for (const StreamedEntry& entry : streamed.entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    if (c.usable) {
      EXPECT_EQ(names, c.handed_over);
    }

    // The archive is complete now, as after the download's next attempts.
    test::write_file(u.archive, u.bytes);
    UnpackOptions options;
    options.streamed = &streamed;
    const auto result = unpack_archive(u.archive, u.staging, u.manifest, kManifestBytes, kSignature, options);
    if (!c.code.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, c.code) << result.error().detail;
      EXPECT_FALSE(fs::exists(u.staging));
      continue;
    }
    ASSERT_TRUE(result) << result.error().code << ": " << result.error().detail;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(u.staging)) files += entry.is_regular_file();
    EXPECT_EQ(files, items.size() + 2);
    for (const ZipItem& item : items)
      EXPECT_EQ(test::read_file(u.staging / item.name), item.data) << item.name;
  }
}

}  // namespace
}  // namespace rz::package
