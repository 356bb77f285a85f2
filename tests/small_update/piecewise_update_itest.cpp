// The piecewise update through install_package against a real HTTPS service on loopback that counts
// the bytes it serves: what is fetched for an update and for a repair, donors that no longer match,
// and the faults after which the full download installs the version instead.
#include "small_update/piecewise_update.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "download/install_package.hpp"
#include "download/package_fixture.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/archive.hpp"
#include "package/zip_reader.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/install_context.hpp"
#include "support/ranged_file_service.hpp"
#include "support/recording_log.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace rz::small_update {
namespace {

using test::AskedRange;
using test::Package;
using test::RangeAnswer;
using test::read_file;
using test::write_file;
using test::ZipItem;

const package::SigningKey& signing_key() {
  static const package::SigningKey key = package::SigningKey::generate();
  return key;
}

constexpr std::size_t kFiles = 200;
// The suffix of staging and retired directories a test plants itself.
constexpr std::string_view kPlanted = "0123456789ab";

// 200 files in ten folders, stored and Deflate by turns, of a few KiB each.
std::vector<ZipItem> items_with(const std::set<std::size_t>& changed = {}) {
  std::vector<ZipItem> items;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const unsigned seed = static_cast<unsigned>(i + 1 + (changed.contains(i) ? 1000 : 0));
    items.push_back({.name = "app/mod" + std::to_string(i % 10) + "/file" + std::to_string(1000 + i) + ".py",
                     .data = test::pattern(3000 + 41 * i, seed),
                     .method = static_cast<std::uint16_t>(i % 2 ? 8 : 0)});
  }
  return items;
}

using test::RecordingLog;

// The log of an update that ended in the full download, without that download's own last line
// (checked here: its entries were unpacked while the archive arrived).
std::vector<std::string> without_full_download_line(std::vector<std::string> lines) {
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return lines;
  EXPECT_TRUE(lines.back().starts_with(download::kEventUnpackedEarly) && !lines.back().ends_with(":dropped"))
      << lines.back();
  lines.pop_back();
  return lines;
}

class LastProgress final : public download::ProgressSink {
 public:
  void report(download::Phase phase, std::uint64_t done, std::uint64_t total) override {
    if (phase != download::Phase::kDownloading) return;
    last_done = done;
    last_total = total;
    if (done > total) overrun = true;
  }
  std::uint64_t last_done = 0;
  std::uint64_t last_total = 0;
  bool overrun = false;
};

// The span of each named entry in an archive: local header to the next record.
std::map<std::string, test::AskedRange> entry_spans(const std::string& zip, const fs::path& scratch) {
  write_file(scratch, zip);
  auto reader = package::ZipReader::open(scratch);
  EXPECT_TRUE(reader.has_value());
  std::map<std::string, AskedRange> spans;
  for (const auto& e : reader->directory().entries) spans[e.name] = {e.local_header_offset, e.span_end - 1};
  return spans;
}

std::string range_text(const AskedRange& r) {
  return "bytes=" + std::to_string(r.first) + "-" + std::to_string(*r.last);
}

// A data directory with an installed version, the service of a new package, and install_package
// with the piecewise update wired in.
class Update {
 public:
  explicit Update(Package target)
      : target_(std::move(target)),
        paths_(data_paths(dir_.path() / "data")),
        service_(
            target_.zip.size(),
            [this](std::uint64_t offset, std::size_t length) { return target_.zip.substr(offset, length); }),
        client_(service_.origin(), service_.ca_file()) {
    EXPECT_TRUE(create_data_folders(paths_));
  }

  // Puts `p` into versions/ as an install would leave it.
  void install_plainly(const Package& p) {
    const fs::path dir = paths_.versions / p.name;
    for (const ZipItem& item : p.items) write_file(dir / item.name, item.data);
    write_file(dir / ".rz-manifest.json", p.manifest);
    write_file(dir / ".rz-manifest.sig", p.signature);
  }

  Result<package::Manifest> install() {
    download::InstallSettings settings =
        test::install_settings(paths_, client_, signing_key().public_key(), progress_, clock_);
    settings.free_space = free_space_;
    settings.piecewise = &piecewise_;
    settings.log = &log_;
    const download::InstallContext context{settings, {.device_secret = test::kInstallSecret}};
    return download::install_package(context, target_.offer);
  }

  void expect_installed() const {
    const fs::path dir = paths_.versions / target_.name;
    for (const ZipItem& item : target_.items) {
      SCOPED_TRACE(item.name);
      EXPECT_EQ(read_file(dir / item.name), item.data);
    }
    EXPECT_EQ(read_file(dir / ".rz-manifest.json"), target_.manifest);
    EXPECT_EQ(read_file(dir / ".rz-manifest.sig"), target_.signature);
    for (const auto& e : fs::directory_iterator(paths_.versions)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(!name.starts_with(".new-") || name.ends_with(kPlanted)) << e.path();
    }
    for (const auto& e : fs::directory_iterator(paths_.downloads))
      EXPECT_FALSE(e.path().filename().string().ends_with(".pieces")) << e.path();
  }

  // The tail request's Range value and the bytes it serves.
  std::string tail_range() const {
    return "bytes=" +
           std::to_string(target_.zip.size() - std::min(target_.zip.size(), package::kZipTailBytes)) + "-";
  }
  std::uint64_t tail_bytes() const { return std::min(target_.zip.size(), package::kZipTailBytes); }

  std::map<std::string, AskedRange> spans() { return entry_spans(target_.zip, dir_.path() / "target.zip"); }
  std::uint64_t central_offset() {
    write_file(dir_.path() / "target.zip", target_.zip);
    return package::ZipReader::open(dir_.path() / "target.zip")->directory().central_offset;
  }

  const Package& target() const { return target_; }
  const DataPaths& paths() const { return paths_; }
  test::RangedFileService& service() { return service_; }
  const RecordingLog& log() const { return log_; }
  const LastProgress& progress() const { return progress_; }
  const PiecewiseStats& stats() const { return piecewise_.last_stats(); }
  void set_free_space(download::FreeSpaceQuery query) { free_space_ = std::move(query); }
  fs::path version_dir(const Package& p) const { return paths_.versions / p.name; }

 private:
  test::TempDir dir_;
  Package target_;
  DataPaths paths_;
  test::RangedFileService service_;
  store::ServiceClient client_;
  PiecewiseUpdate piecewise_{PiecewiseSettings{.durable = false}};
  RecordingLog log_;
  LastProgress progress_;
  test::FakeClock clock_;
  download::FreeSpaceQuery free_space_ = [](const fs::path&) -> platform::FileResult<std::uint64_t> {
    return std::uint64_t{1} << 40;
  };
};

Package old_package() { return test::make_package(signing_key(), "1.0.0", items_with()); }

const std::set<std::size_t> kChanged = {5, 100, 190};

TEST(PiecewiseUpdate, ThreeChangedFilesOfTwoHundredFetchOnlyTheirEntriesBesideTailAndDirectory) {
  Update update(test::make_package(signing_key(), "1.0.1", items_with(kChanged)));
  update.install_plainly(old_package());

  ASSERT_TRUE(update.install().has_value());
  update.expect_installed();

  // The tail holds this archive's whole central directory, so it is one request, then one range
  // per changed entry, exactly its local header and data.
  auto spans = update.spans();
  std::vector<std::string> expected{update.tail_range()};
  std::uint64_t bytes = update.tail_bytes();
  for (std::size_t i : kChanged) {
    const AskedRange span = spans.at(update.target().items[i].name);
    expected.push_back(range_text(span));
    bytes += *span.last - span.first + 1;
  }
  EXPECT_EQ(update.service().ranges(), expected);
  EXPECT_EQ(update.service().served_bytes(), bytes);
  EXPECT_EQ(update.stats().fetched_files, kChanged.size());
  EXPECT_EQ(update.stats().reused_files, kFiles - kChanged.size());
  // Progress counts what was fetched against what the plan needed, and ends full.
  EXPECT_EQ(update.progress().last_done, bytes);
  EXPECT_EQ(update.progress().last_total, bytes);
  EXPECT_FALSE(update.progress().overrun);
  EXPECT_EQ(update.log().lines(), std::vector<std::string>{std::string(download::kEventPiecewiseInstalled)});
  // The donor is untouched.
  EXPECT_EQ(read_file(update.version_dir(old_package()) / update.target().items[0].name),
            old_package().items[0].data);
}

TEST(PiecewiseUpdate, DonorFileWhoseBytesChangedIsFetchedNotCopied) {
  Update update(test::make_package(signing_key(), "1.0.1", items_with(kChanged)));
  const Package old = old_package();
  update.install_plainly(old);
  // Same size, other bytes: only the hash on the way can tell.
  const std::string& victim = old.items[50].name;
  std::string damaged = old.items[50].data;
  damaged[damaged.size() / 2] ^= 0x01;
  write_file(update.version_dir(old) / victim, damaged);

  ASSERT_TRUE(update.install().has_value());
  update.expect_installed();
  EXPECT_EQ(update.stats().donor_mismatches, 1u);
  EXPECT_EQ(update.stats().fetched_files, kChanged.size() + 1);
  const auto ranges = update.service().ranges();
  EXPECT_NE(std::find(ranges.begin(), ranges.end(), range_text(update.spans().at(victim))), ranges.end());
}

// Each fault ends the piecewise attempt; the full download installs the version, and nothing of the
// attempt is left behind.
TEST(PiecewiseUpdate, FaultsFallBackToTheFullDownloadAndEndInstalled) {
  struct Case {
    const char* name;
    std::string_view code;  // the logged reason; empty when the piecewise path is not even tried
    std::function<void(Update&)> arrange;
  };
  const Case cases[] = {
      {"server ignores Range", store::kNoRange,
       [](Update& u) {
         u.service().set_policy([](std::size_t, const std::optional<AskedRange>&) {
           return RangeAnswer{.honour_range = false};
         });
       }},
      {"central directory disagrees with the manifest", package::kZipUnexpectedFile,
       [](Update& u) {
         // The first entry's name, as the ranged answers carry it (the whole archive is intact).
         const std::uint64_t first_name = u.central_offset() + 46;
         u.service().set_policy([first_name](std::size_t, const std::optional<AskedRange>&) {
           return RangeAnswer{.flip_byte = first_name};
         });
       }},
      {"a range cut off", download::kDownloadFailed,
       [](Update& u) {
         u.service().set_policy([](std::size_t, const std::optional<AskedRange>& r) {
           RangeAnswer a;
           if (r && r->last) a.cut_after = (*r->last - r->first) / 2;
           return a;
         });
       }},
      {"disk full when the update looks",
       {},
       [](Update& u) {
         auto calls = std::make_shared<int>(0);
         u.set_free_space([calls](const fs::path&) -> platform::FileResult<std::uint64_t> {
           // Too little for the piecewise path at first, room again for the full download.
           return (*calls)++ == 0 ? std::uint64_t{1000} : std::uint64_t{1} << 40;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Update update(test::make_package(signing_key(), "1.0.1", items_with(kChanged)));
    update.install_plainly(old_package());
    c.arrange(update);

    ASSERT_TRUE(update.install().has_value());
    update.expect_installed();
    EXPECT_EQ(fs::exists(update.version_dir(old_package())), true);
    const auto lines = without_full_download_line(update.log().lines());
    if (c.code.empty()) {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(update.service().ranges(), std::vector<std::string>{"none"});
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string(download::kEventPiecewiseFallback) + ":" + std::string(c.code));
      // The full download came last, without a Range header.
      EXPECT_EQ(update.service().ranges().back(), "none");
    }
  }
}

TEST(PiecewiseUpdate, RepairOfADamagedVersionFetchesOnlyTheDamagedFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::size_t victim = 77;
  const Case cases[] = {
      {"altered",
       [](const fs::path& f) {
         std::string bytes = read_file(f);
         bytes[3] ^= 0x40;
         write_file(f, bytes);
       }},
      {"missing", [](const fs::path& f) { fs::remove(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Package current = old_package();
    Update update(current);
    update.install_plainly(current);
    c.damage(update.version_dir(current) / current.items[victim].name);

    ASSERT_TRUE(update.install().has_value());
    update.expect_installed();
    const AskedRange span = update.spans().at(current.items[victim].name);
    EXPECT_EQ(update.service().ranges(), (std::vector<std::string>{update.tail_range(), range_text(span)}));
    EXPECT_EQ(update.service().served_bytes(), update.tail_bytes() + (*span.last - span.first + 1));
    EXPECT_EQ(update.stats().fetched_files, 1u);
  }
}

TEST(PiecewiseUpdate, ArchiveShorterThanTheTailIsOneRequestWithoutRange) {
  const std::vector<ZipItem> old_items{{.name = "a.txt", .data = "one"}, {.name = "b.txt", .data = "two"}};
  std::vector<ZipItem> new_items = old_items;
  new_items[1].data = "two, changed";
  Update update(test::make_package(signing_key(), "1.0.1", new_items));
  update.install_plainly(test::make_package(signing_key(), "1.0.0", old_items));

  ASSERT_TRUE(update.install().has_value());
  update.expect_installed();
  EXPECT_EQ(update.service().ranges(), std::vector<std::string>{"none"});
  EXPECT_EQ(update.service().served_bytes(), update.target().zip.size());
  EXPECT_EQ(update.stats().reused_files, 1u);
  EXPECT_EQ(update.log().lines(), std::vector<std::string>{std::string(download::kEventPiecewiseInstalled)});
}

TEST(PiecewiseUpdate, NotTriedWithoutADonorThatLendsAFile) {
  struct Case {
    const char* name;
    std::function<void(Update&)> arrange;
  };
  const Case cases[] = {
      {"nothing installed", [](Update&) {}},
      {"installed manifest no longer verifies",
       [](Update& u) {
         const Package old = old_package();
         u.install_plainly(old);
         write_file(u.version_dir(old) / ".rz-manifest.json", old.manifest + " ");
       }},
      {"only staging and retired directories",
       [](Update& u) {
         const Package old = old_package();
         u.install_plainly(old);
         fs::copy(u.version_dir(old), u.paths().versions / (".new-" + std::string(kPlanted)),
                  fs::copy_options::recursive);
         fs::rename(u.version_dir(old), u.paths().versions / (".old-" + std::string(kPlanted)));
       }},
      {"no file in common",
       [](Update& u) {
         std::vector<ZipItem> other{{.name = "other.txt", .data = "something else"}};
         u.install_plainly(test::make_package(signing_key(), "0.9.0", other));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Update update(test::make_package(signing_key(), "1.0.1", items_with(kChanged)));
    c.arrange(update);
    ASSERT_TRUE(update.install().has_value());
    update.expect_installed();
    EXPECT_EQ(update.service().ranges(), std::vector<std::string>{"none"});
    EXPECT_TRUE(without_full_download_line(update.log().lines()).empty());
  }
}

}  // namespace
}  // namespace rz::small_update
