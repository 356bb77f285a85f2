// install_package against a real HTTPS service on loopback, stage by stage: the download with its
// resume and retry rules, the unpack refusing hostile archives, and the install into versions/.
#include "download/install_package.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "download/package_fixture.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/archive.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/install_context.hpp"
#include "support/planted_link.hpp"
#include "support/recording_log.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace rz::download {
namespace {

using test::FileAnswer;
using test::honour_range;
using test::Package;
using test::PackageService;
using test::read_file;
using test::write_file;
using test::ZipItem;

// The defaulted equality lets a test compare a whole report at once, as in the check for
// (kDownloading, size, size) after a complete partial archive.
struct Report {
  Phase phase;
  std::uint64_t done;
  std::uint64_t total;
  friend bool operator==(const Report&, const Report&) = default;
};

// Keeps the reports in call order and does not merge or drop them, so tests can rely on position:
// the first report shows where the work began, the last two show the hash and the install.
class RecordingProgress final : public ProgressSink {
 public:
  void report(Phase phase, std::uint64_t done, std::uint64_t total) override {
    reports.push_back({phase, done, total});
  }
  std::vector<Report> reports;
};

// The function-local static gives one key for the whole test process. The packages are signed with
// it and Pipeline::install passes its public half, so a key generated per call would make the
// signatures fail.
const package::SigningKey& signing_key() {
  static const package::SigningKey key = package::SigningKey::generate();
  return key;
}

// Order and size both matter. The unpack cases edit the entries by index, and "unpacked-early:3"
// counts these three. The archive must stay longer than 100000 bytes and longer than 3 *
// kReadChunk + 5, because tests cut or resume it there; data.bin carries nearly all of that
// length.
std::vector<ZipItem> default_items() {
  return {
      {.name = "app/main.py", .data = "print('hello')\n", .method = 8},
      {.name = "app/data.bin", .data = test::pattern(5 * kReadChunk + 321, 77)},
      {.name = "readme.txt", .data = "read me"},
  };
}

// The manifest is derived from the same items as the archive, so the result is consistent. A test
// that needs the two to disagree builds its Package by hand, as the hostile archive test does.
Package make_test_package(const std::string& version, std::vector<ZipItem> items = default_items()) {
  return test::make_package(signing_key(), version, std::move(items));
}

// One data directory, one service and the context that ties install_package to them.
class Pipeline {
 public:
  // The script may refer to a string that is still empty here: the archive can be read from zip()
  // only once the pipeline exists, and the service calls the script only when a request arrives.
  // Tests must fill the string before install().
  explicit Pipeline(PackageService::Script script, Package package = make_test_package("1.2.3"))
      : package_(std::move(package)),
        paths_(data_paths(dir_.path() / "data")),
        service_(std::move(script)),
        client_(service_.origin(), service_.ca_file()) {
    // EXPECT is used because the ASSERT macros return from the enclosing function, which a
    // constructor does not allow.
    EXPECT_TRUE(create_data_folders(paths_));
  }

  // The settings are built anew on each call from the current hooks, so the set_ methods must be
  // called before it. Repeated calls share the data directory, service, clock, log and progress,
  // whose records keep growing. With `other`, a different offer is installed against the same
  // service and key.
  Result<package::Manifest> install(const Package* other = nullptr) {
    InstallSettings settings =
        test::install_settings(paths_, client_, signing_key().public_key(), progress_, clock_);
    settings.free_space = free_space_;
    // Unless a test sets them, the rename hook is an empty function and the piecewise pointer is
    // null; most tests here install in that state.
    settings.rename = rename_;
    settings.piecewise = piecewise_;
    settings.log = &log_;
    const InstallContext context{settings, {.device_secret = test::kInstallSecret}};
    return install_package(context, (other != nullptr ? *other : package_).offer);
  }

  const Package& package() const { return package_; }
  const std::string& zip() const { return package_.zip; }
  fs::path archive() const { return paths_.downloads / (package_.name + ".zip"); }
  // The download grows under this name and is renamed to archive() once it is complete and
  // checked, so a file planted here plays the part of an interrupted run.
  fs::path partial() const { return paths_.downloads / (package_.name + ".zip.part"); }
  fs::path version_dir() const { return paths_.versions / package_.name; }
  const DataPaths& paths() const { return paths_; }
  PackageService& service() { return service_; }
  test::FakeClock& clock() { return clock_; }
  std::vector<Report>& reports() { return progress_.reports; }
  std::vector<std::string> log_lines() const { return log_.lines(); }
  void set_free_space(FreeSpaceQuery query) { free_space_ = std::move(query); }
  void set_rename(fs_ops::RenameOp rename) { rename_ = std::move(rename); }
  // The pointer is borrowed, so the object must still be alive whenever install() runs.
  void set_piecewise(PiecewiseInstall* piecewise) { piecewise_ = piecewise; }

  // One element per request in order of arrival, with "none" where the header is absent. A
  // download cut once and resumed at byte 100000 gives {"none", "bytes=100000-"}.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requests())
      out.push_back(r.has_header("Range") ? r.header("Range") : "none");
    return out;
  }
  // Names starting with a dot are included, so a staging (.new-) or retired (.old-) directory left
  // behind makes a comparison with the expected set fail.
  std::set<std::string> versions_entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(paths_.versions)) names.insert(e.path().filename().string());
    return names;
  }
  // Compares with the pipeline's own package, not with one passed to install(). The last check
  // demands that versions/ holds this version and nothing else, so tests with an older version or
  // a retired directory beside it check the files themselves.
  void expect_installed() const {
    for (const ZipItem& item : package_.items) {
      SCOPED_TRACE(item.name);
      EXPECT_EQ(read_file(version_dir() / item.name), item.data);
    }
    EXPECT_EQ(read_file(version_dir() / ".rz-manifest.json"), package_.manifest);
    EXPECT_EQ(read_file(version_dir() / ".rz-manifest.sig"), package_.signature);
    EXPECT_EQ(read_file(archive()), package_.zip);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(versions_entries(), std::set<std::string>{package_.name});
  }

 private:
  // Members are initialised in the order declared here, and the order carries dependencies: paths_
  // needs the path of dir_, and client_ needs the origin and CA file of service_. Moving one of
  // them up would read an object that is not yet constructed.
  test::TempDir dir_;
  Package package_;
  DataPaths paths_;
  PackageService service_;
  store::ServiceClient client_;
  RecordingProgress progress_;
  test::RecordingLog log_;
  test::FakeClock clock_;
  // Reports 2^40 bytes (1 TiB) free by default, so the result of a test does not depend on the
  // disk of the machine that runs it.
  FreeSpaceQuery free_space_ = [](const fs::path&) -> platform::FileResult<std::uint64_t> {
    return std::uint64_t{1} << 40;
  };
  fs_ops::RenameOp rename_;
  PiecewiseInstall* piecewise_ = nullptr;
};

// A piecewise path that never has anything to build from; counts how often it was asked.
class CountingPiecewise final : public PiecewiseInstall {
 public:
  // The answer kNotTried sends install_package on to the download of the whole archive, so a test
  // can count the question and still expect a normal install.
  Result<PiecewiseOutcome> install(const InstallContext&, const package::Manifest&,
                                   const store::PackageOffer&) override {
    ++calls;
    return PiecewiseOutcome::kNotTried;
  }
  int calls = 0;
};

// Serves the pipeline's own archive with Range honoured.
PackageService::Script serve(const std::string* zip) {
  // Captures the pointer and not the text, because callers fill the string after the Pipeline is
  // built. It is read anew for each request, so the string must outlive the service; callers
  // therefore declare it before the Pipeline. The request index is ignored.
  return [zip](std::size_t, std::size_t offset) { return honour_range(*zip, offset); };
}

// A macro and not a function, because ASSERT_TRUE has to return from the test itself; inside a
// helper it would leave only the helper, and the test would go on to use a result without a value.
#define ASSERT_INSTALLED(result) \
  ASSERT_TRUE(result) << (result).error().code << ": " << (result).error().detail

// ---------------------------------------------------------------------------------------------------
// Download

TEST(Download, FreshInstallDownloadsHashesUnpacksAndInstalls) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  auto result = p.install();
  ASSERT_INSTALLED(result);
  EXPECT_EQ(result->version, "1.2.3");
  p.expect_installed();

  const auto requests = p.service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].has_header("Range"));
  EXPECT_TRUE(p.clock().sleeps().empty());
  // Progress: every chunk counted up to the total, then the hash, then the install.
  const auto& reports = p.reports();
  // The loop and the checks below index from the end. With fewer than two reports, size() - 2
  // would wrap around to a huge unsigned index.
  ASSERT_GE(reports.size(), 3u);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i + 2 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].phase, Phase::kDownloading);
    EXPECT_EQ(reports[i].total, zip.size());
    // Strictly greater, starting from 0: a report that repeats a count, goes backwards or
    // announces zero bytes fails.
    EXPECT_GT(reports[i].done, last);
    last = reports[i].done;
  }
  EXPECT_EQ(last, zip.size());
  EXPECT_EQ(reports[reports.size() - 2].phase, Phase::kChecking);
  EXPECT_EQ(reports.back().phase, Phase::kInstalling);
  // Every entry was unpacked while the archive arrived.
  EXPECT_EQ(p.log_lines(), std::vector<std::string>{"unpacked-early:3"});
}

TEST(Download, PartialArchiveDecidesWhereTheDownloadStarts) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& zip)> partial;  // content left by an earlier run
    bool ignore_range;                                           // the service answers 200 anyway
    std::vector<std::string> ranges;                             // Range of each request
  };
  // The list of ranges also gives the number of requests, so an empty list means that nothing may
  // be fetched. The "bytes=*" of the last case is a placeholder that is not compared, since the
  // real start depends on the archive's size.
  const std::vector<Case> cases = {
      {"exactly the size: hashed, not fetched", [](const std::string& zip) { return zip; }, false, {}},
      {"shorter: resumed with 206",
       [](const std::string& zip) { return zip.substr(0, 100000); },
       false,
       {"bytes=100000-"}},
      {"longer: deleted, fetched from 0",
       [](const std::string& zip) { return zip + "xyz"; },
       false,
       {"none"}},
      {"resume answered with 200: truncated and written from 0",
       [](const std::string& zip) { return std::string(zip.size() / 2, '\x55'); },
       true,
       {"bytes=*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip;
    bool ignore_range = c.ignore_range;
    Pipeline p([&](std::size_t, std::size_t offset) {
      // Answering 200 to a range request sends the archive from its first byte. If that were
      // appended to the half file of 0x55 bytes, both length and hash would be wrong, and the
      // install would fail.
      return ignore_range ? FileAnswer{200, zip} : honour_range(zip, offset);
    });
    zip = p.zip();
    write_file(p.partial(), c.partial(zip));
    auto result = p.install();
    ASSERT_INSTALLED(result);
    p.expect_installed();
    auto ranges = p.ranges();
    if (c.ignore_range) {
      ASSERT_EQ(ranges.size(), 1u);
      EXPECT_EQ(ranges[0], "bytes=" + std::to_string(zip.size() / 2) + "-");
    } else {
      EXPECT_EQ(ranges, c.ranges);
    }
    // With a complete partial archive no bytes arrive, yet progress must still begin with done
    // equal to total, so that the download stage shows as finished.
    if (c.ranges.empty()) {
      ASSERT_FALSE(p.reports().empty());
      EXPECT_EQ(p.reports()[0], (Report{Phase::kDownloading, zip.size(), zip.size()}));
    }
  }
}

TEST(Download, PlantedLinkAtThePartialArchiveIsRemovedAndTheDownloadStartsAtZero) {
  for (const test::Plant kind : test::kPlants) {
    SCOPED_TRACE(test::plant_name(kind));
    std::string zip;
    Pipeline p([&](std::size_t, std::size_t offset) { return honour_range(zip, offset); });
    zip = p.zip();
    // The outside file looks like a good start of the archive, so a resume would append to it.
    const std::string outside_text = zip.substr(0, 100000);
    // Lies above the downloads folder, so reaching it from the partial archive's name is possible
    // through the planted link alone.
    const fs::path outside = p.partial().parent_path().parent_path() / "outside.bin";
    test::plant(kind, p.partial(), outside, outside_text);
    auto result = p.install();
    ASSERT_INSTALLED(result);
    p.expect_installed();
    // Following the link would find 100000 plausible bytes and ask for "bytes=100000-". A single
    // request without a range shows that the link's content was not taken as a start, and the next
    // check that nothing was written through it.
    EXPECT_EQ(p.ranges(), std::vector<std::string>{"none"});
    EXPECT_EQ(read_file(outside), outside_text);
  }
}

TEST(Download, BodyOneByteTooLongDeletesPartialWithoutRetry) {
  std::string zip;
  // The announced length also includes the extra byte, so this is a complete, well-formed answer
  // that disagrees with the size in the signed manifest. Unlike a 503 or a cut connection, that
  // ends the install after one request and without a sleep.
  Pipeline p([&](std::size_t, std::size_t) { return FileAnswer{200, zip + "!"}; });
  zip = p.zip();
  auto result = p.install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, package::kZipSize);
  EXPECT_FALSE(fs::exists(p.partial()));
  EXPECT_EQ(p.service().request_count(), 1u);
  EXPECT_TRUE(p.clock().sleeps().empty());
}

TEST(Download, BodyThatEndsEarlyIsKeptAndResumedFromItsNewLength) {
  struct Case {
    const char* name;
    bool cut_connection;  // else a complete answer that is simply too short
    bool then_whole;      // the second answer ignores the range and sends the whole archive
    const char* unpacked_early;
  };
  for (const Case& c : {Case{"short body", false, false, "unpacked-early:3"},
                        Case{"connection cut mid-body", true, false, "unpacked-early:3"},
                        Case{"cut, then the whole archive again", true, true, "unpacked-early:dropped"}}) {
    SCOPED_TRACE(c.name);
    std::string zip;
    // Five bytes past a chunk boundary, so the first answer ends inside a chunk and the resume
    // offset is not a multiple of kReadChunk.
    const std::size_t first_part = 3 * kReadChunk + 5;
    Pipeline p([&](std::size_t index, std::size_t offset) {
      if (index > 0) return c.then_whole ? FileAnswer{200, zip} : honour_range(zip, offset);
      // The head announces the whole archive but the connection closes after first_part bytes. In
      // the line below, the head announces just first_part, so the answer is complete as HTTP and
      // short only against the manifest.
      if (c.cut_connection) return FileAnswer{200, zip, first_part};
      return FileAnswer{200, zip.substr(0, first_part)};
    });
    zip = p.zip();
    auto result = p.install();
    ASSERT_INSTALLED(result);
    p.expect_installed();
    const auto ranges = p.ranges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "none");
    // Whatever arrived before the cut was kept; the second request starts where the file ends.
    if (!c.cut_connection) {
      // A complete short answer is written in full, so the offset is exact. After a cut, bytes
      // still in buffers may be lost, so the other branch asks only for an offset above zero.
      EXPECT_EQ(ranges[1], "bytes=" + std::to_string(first_part) + "-");
    } else {
      EXPECT_TRUE(std::regex_match(ranges[1], std::regex(R"(bytes=[1-9][0-9]*-)"))) << ranges[1];
    }
    // The short body counts as a failed attempt just as the cut does: one wait of 500 ms, then the
    // second request.
    EXPECT_EQ(p.clock().sleeps(), std::vector<Millis>{Millis(500)});
    // What was unpacked from the first answer is kept, unless the archive started over.
    EXPECT_EQ(p.log_lines(), std::vector<std::string>{c.unpacked_early});
  }
}

TEST(Download, CutDownloadKeepsTheInstalledVersionAndTheNextRunUnpacksWhatArrivedFirst) {
  std::string zip;
  const std::size_t first_part = 2 * kReadChunk + 11;
  // Captured by reference, so setting it to true changes the later answers. The request index
  // could not do this, because the service keeps counting across both install() calls.
  bool healthy = false;
  Pipeline p([&](std::size_t index, std::size_t offset) {
    if (healthy) return honour_range(zip, offset);
    // The first answer delivers a part and the rest are refusals, so the attempts run out while
    // the bytes already received stay in the partial archive.
    return index == 0 ? FileAnswer{200, zip, first_part} : FileAnswer{503, "busy"};
  });
  zip = p.zip();
  const fs::path installed = p.paths().versions / "workspace-1.2.2";
  write_file(installed / "app" / "main.py", "the version in use");
  auto cut = p.install();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, kDownloadFailed);
  // The version in use is as it was; the entries unpacked so far went with their staging directory.
  EXPECT_EQ(read_file(installed / "app" / "main.py"), "the version in use");
  EXPECT_EQ(p.versions_entries(), std::set<std::string>{"workspace-1.2.2"});
  // What arrived before the cut is kept (how much of it depends on the client's buffers).
  ASSERT_TRUE(fs::exists(p.partial()));
  EXPECT_GT(fs::file_size(p.partial()), 0u);
  EXPECT_LE(fs::file_size(p.partial()), first_part);

  healthy = true;
  auto resumed = p.install();
  ASSERT_INSTALLED(resumed);
  // The partial archive is read again from its start while the rest arrives.
  EXPECT_TRUE(std::regex_match(p.ranges().back(), std::regex(R"(bytes=[1-9][0-9]*-)"))) << p.ranges().back();
  // The log covers both runs, so a single line also shows that the failed run logged nothing. The
  // count of 3 includes entries whose bytes came from the partial archive and not from the second
  // answer.
  EXPECT_EQ(p.log_lines(), std::vector<std::string>{"unpacked-early:3"});
  // expect_installed() does not fit here, since version 1.2.2 rightly remains in versions/ beside
  // the new one.
  for (const ZipItem& item : p.package().items) EXPECT_EQ(read_file(p.version_dir() / item.name), item.data);
  EXPECT_EQ(read_file(installed / "app" / "main.py"), "the version in use");
}

TEST(Download, PartialArchiveThatCannotBeOpenedEndsAtOnce) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  fs::create_directories(p.partial());  // something that is not a file holds the name
  auto result = p.install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, kDownloadFailed);
  // The request goes out before the file is opened. The local failure gives the same code as a
  // failed download but is not retried, hence one request and no sleep.
  EXPECT_EQ(p.service().request_count(), 1u);
  EXPECT_TRUE(p.clock().sleeps().empty());
}

TEST(Download, FiveFailingRequestsSleepOnTheScheduleAndGiveDownload) {
  Pipeline p([](std::size_t, std::size_t) { return FileAnswer{503, "busy"}; });
  auto result = p.install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, kDownloadFailed);
  EXPECT_EQ(p.service().request_count(), 5u);
  // Five attempts have four gaps between them. The wait doubles from 500 ms to 4000 ms, 7500 ms in
  // total, and no sleep follows the last attempt.
  const std::vector<Millis> expected = {Millis(500), Millis(1000), Millis(2000), Millis(4000)};
  EXPECT_EQ(p.clock().sleeps(), expected);
}

TEST(Download, FinishedArchiveIsReusedWithoutAnyRequest) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  write_file(p.archive(), zip);
  // The archive at hand wins over the piecewise path, which would still ask for ranges.
  CountingPiecewise piecewise;
  p.set_piecewise(&piecewise);
  auto result = p.install();
  ASSERT_INSTALLED(result);
  p.expect_installed();
  EXPECT_EQ(p.service().request_count(), 0u);
  EXPECT_EQ(piecewise.calls, 0);
  ASSERT_FALSE(p.reports().empty());
  // Checking comes first, with no download report before it: the file under the final name is
  // still hashed before it is used.
  EXPECT_EQ(p.reports()[0].phase, Phase::kChecking);
}

TEST(Download, StaleFinishedArchiveIsDownloadedAgainAndReplaced) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  // The length is right on purpose, so that a size comparison cannot reject the file and the hash
  // has to.
  write_file(p.archive(), std::string(zip.size(), 'x'));  // right length, wrong hash
  CountingPiecewise piecewise;
  p.set_piecewise(&piecewise);
  auto result = p.install();
  ASSERT_INSTALLED(result);
  p.expect_installed();
  EXPECT_EQ(p.service().request_count(), 1u);
  // Once the stale archive is rejected, the normal order applies again: the piecewise path is
  // asked once, declines, and the whole archive is fetched with one request.
  EXPECT_EQ(piecewise.calls, 1);
}

TEST(Download, FreeSpaceMustCoverArchiveUnpackedAndMargin) {
  struct Case {
    const char* name;
    std::int64_t delta;  // free space relative to bytes + unpacked + 32 MiB; none = the query fails
    bool query_fails;
    std::string_view code;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"exactly enough", 0, false, {}},
      {"one byte less", -1, false, kSpace},
      {"query fails", 0, true, kDiskSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip;
    Pipeline p(serve(&zip));
    zip = p.zip();
    std::uint64_t unpacked = 0;
    for (const auto& item : p.package().items) unpacked += item.data.size();
    // Archive and unpacked files exist on disk at the same time, so their sizes add up, and the
    // margin comes on top. Exactly this sum is enough; one byte less gives kSpace.
    const std::uint64_t needed = zip.size() + unpacked + 33554432;
    fs::path asked;
    p.set_free_space([&](const fs::path& path) -> platform::FileResult<std::uint64_t> {
      asked = path;
      // A failed query is refused with a code of its own, so "unknown" is neither taken as enough
      // space nor reported as too little.
      if (c.query_fails) return tl::unexpected(platform::FileError{5, false});
      // The sum is unsigned. A delta of -1 converts to 2^64 - 1, and the addition wraps around to
      // needed - 1 as intended.
      return needed + c.delta;
    });
    auto result = p.install();
    // The space is asked for at the data root, and the last check of the loop shows that a refusal
    // comes before the first request.
    EXPECT_EQ(asked, p.paths().root);
    if (c.code.empty()) {
      ASSERT_INSTALLED(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(p.service().request_count(), 0u);
  }
}

TEST(Download, HashMismatchDeletesThePartialArchive) {
  std::string zip;
  Pipeline p([&](std::size_t, std::size_t) {
    std::string other = zip;
    // Flips one bit in the middle and keeps the length, so the size check passes and the hash
    // alone can refuse the archive.
    other[other.size() / 2] ^= 0x20;
    return FileAnswer{200, other};
  });
  zip = p.zip();
  auto result = p.install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, package::kZipHash);
  // A partial archive of full size is hashed without being fetched, so if these bytes stayed, the
  // next run would fail on them again.
  EXPECT_FALSE(fs::exists(p.partial()));
  EXPECT_FALSE(fs::exists(p.archive()));
  EXPECT_EQ(p.versions_entries(), std::set<std::string>{});
}

TEST(Download, RefusedOfferSendsNoRequest) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  Package tampered = p.package();
  // The added space leaves the JSON valid but changes the signed bytes, so the signature no longer
  // matches.
  tampered.offer.manifest += " ";
  Package other_edition = p.package();
  // The manifest and its signature stay intact here, so the refusal comes from comparing the
  // offer's edition with the "workspace" in the manifest.
  other_edition.offer.edition = "other";
  for (const auto& [offer, code] :
       {std::pair{&tampered, package::kBadSignature}, std::pair{&other_edition, package::kEditionMismatch}}) {
    SCOPED_TRACE(code);
    auto result = p.install(offer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code);
  }
  EXPECT_EQ(p.service().request_count(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Unpack (the detailed entry rules are tested with unpack_archive itself)

TEST(Unpack, HostileArchiveLeavesNoStagingAndKeepsTheArchive) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ZipItem>&)> edit;
    std::string_view code;
  };
  // Each edit breaks one rule. The directory entry makes four entries where the manifest lists
  // three files. Mode 0120777 carries the Unix file type of a symbolic link. Copying entry 0 over
  // entry 2 keeps the count at three, so the repeated name has to be noticed. The shortened entry
  // keeps its name but not its listed size.
  const std::vector<Case> cases = {
      {"files plus a directory entry", [](auto& items) { items.push_back(ZipItem{.name = "app/"}); },
       package::kZipExtraOrMissing},
      {"a symbolic link entry", [](auto& items) { items[2].unix_mode = 0120777; }, package::kZipBadEntry},
      {"an entry of the same name twice", [](auto& items) { items[2] = items[0]; },
       package::kZipUnexpectedFile},
      {"an entry one byte short of its manifest size", [](auto& items) { items[1].data.pop_back(); },
       package::kZipEntrySize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit works on a copy, while the manifest below is made from fresh default items and the
    // hash of the hostile archive. The download therefore succeeds, and it is the unpack that
    // refuses.
    auto items = default_items();
    c.edit(items);
    // The manifest lists the default files; the archive it names is the hostile one.
    Package package;
    package.items = items;
    package.zip = test::build_zip(items);
    package.manifest = test::manifest_json("1.2.3", default_items(), package.zip);
    package.signature = signing_key().sign(package::kPackageSignatureHeader, package.manifest);
    package.offer = {"workspace", "1.2.3", package.manifest, package.signature};
    package.name = "workspace-1.2.3";
    std::string zip = package.zip;
    Pipeline p(serve(&zip), package);
    auto result = p.install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code) << result.error().detail;
    EXPECT_EQ(p.versions_entries(), std::set<std::string>{});
    // The archive matches the signed size and hash, so it keeps its final name even though its
    // entries were refused.
    EXPECT_EQ(read_file(p.archive()), zip);
  }
}

// ---------------------------------------------------------------------------------------------------
// Install

TEST(Install, ReinstallRetiresOldContentAndLeftoversGoAtTheNextStart) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  write_file(p.version_dir() / "app" / "main.py", "old content");
  // A staging name in the same form as a real one, so remove_leftovers has two kinds to clear
  // below: this .new- directory and the .old- one made by the reinstall.
  write_file(p.paths().versions / ".new-0123456789ab" / "f", "a crashed staging directory");
  auto result = p.install();
  ASSERT_INSTALLED(result);
  EXPECT_EQ(read_file(p.version_dir() / "app" / "main.py"), "print('hello')\n");

  std::vector<fs::path> retired;
  for (const auto& e : fs::directory_iterator(p.paths().versions)) {
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    if (e.path().filename().string().rfind(".old-", 0) == 0) retired.push_back(e.path());
  }
  ASSERT_EQ(retired.size(), 1u);
  // The replaced version is moved aside whole and not deleted during the install; its files stay
  // readable until the leftovers are removed.
  EXPECT_EQ(read_file(retired[0] / "app" / "main.py"), "old content");

  fs_ops::remove_leftovers(p.paths().versions);
  EXPECT_EQ(p.versions_entries(), std::set<std::string>{p.package().name});
}

TEST(Install, StagingNameIsNewAndTwelveHexDigits) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  std::vector<std::string> moved;
  // Records each rename and then really performs it, because the later steps need the moved files.
  p.set_rename([&](const fs::path& from, const fs::path& to) {
    moved.push_back(from.filename().string() + " -> " + to.filename().string());
    return platform::rename_replace(from, to);
  });
  ASSERT_INSTALLED(p.install());
  // Two renames, in this order: the checked archive gets its final name, then the staging
  // directory becomes the version. With no earlier version in place there is nothing to retire,
  // which would add to the count.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0], p.package().name + ".zip.part -> " + p.package().name + ".zip");
  EXPECT_TRUE(std::regex_match(moved[1], std::regex(R"(\.new-[0-9a-f]{12} -> workspace-1\.2\.3)")))
      << moved[1];
}

TEST(Install, BlockedRenameIsRetriedOnTheSchedule) {
  std::string zip;
  Pipeline p(serve(&zip));
  zip = p.zip();
  int blocked = 0;
  p.set_rename([&](const fs::path& from, const fs::path& to) -> platform::FileResult<void> {
    // The staging directory is held by another process for three tries (a sharing violation).
    if (from.filename().string().rfind(".new-", 0) == 0 && blocked < 3) {
      ++blocked;
      return tl::unexpected(platform::FileError{32, true});
    }
    return platform::rename_replace(from, to);
  });
  auto result = p.install();
  ASSERT_INSTALLED(result);
  p.expect_installed();
  // Three blocked tries give three waits, each twice the one before, and the fourth try succeeds.
  // The exact list also shows that the download itself did not have to wait.
  const std::vector<Millis> expected = {Millis(50), Millis(100), Millis(200)};
  EXPECT_EQ(p.clock().sleeps(), expected);
}

}  // namespace
}  // namespace rz::download
