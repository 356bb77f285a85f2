/*
 * Installs a new version by copying the files that installed versions already hold and fetching
 * just the archive ranges of the rest. PiecewiseUpdate::install pairs each manifest file with a
 * donor and hands the list to an Attempt, which reads the archive's directory, then copies donors
 * on other threads while its own thread fetches. Fetched bytes go to a scratch file that poses as
 * the whole archive for the unpacker. Donors that fail their hash are fetched in a second round,
 * and the finished staging directory is swapped into place last. Leaving early removes the scratch
 * file and the staging directory.
 */
#include "small_update/piecewise_update.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/digest.hpp"
#include "base/saturating.hpp"
#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/archive.hpp"
#include "package/ordered_steps.hpp"
#include "package/version.hpp"
#include "package/zip_reader.hpp"
#include "platform/cpu.hpp"
#include "platform/file_clone.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/long_path.hpp"
#include "small_update/donor_index.hpp"
#include "small_update/fetch_ranges.hpp"

namespace fs = std::filesystem;

namespace rz::small_update {
namespace {

using download::PiecewiseOutcome;
using package::run_in_order;
using package::unpack_worker_count;

// Scratch file in "downloads" that holds the fetched ranges while the entries are unpacked from it.
constexpr std::string_view kPiecesSuffix = ".zip.pieces";

// Fetched archive bytes, kept in a scratch file at the offsets of their arrival and read back at
// their archive offsets: the reader and the entry streams see only what was fetched.
class Pieces final : public package::ZipByteSource {
 public:
  Pieces(fs::path path, std::uint64_t archive_size) : path_(std::move(path)), archive_size_(archive_size) {}
  // The handles are closed before the removal because Windows may refuse to delete a file that is
  // still open.
  ~Pieces() override {
    writer_.reset();
    reader_.reset();
    std::error_code ec;
    fs::remove(path_, ec);
  }

  Status open() {
    std::error_code ec;
    fs::remove(path_, ec);  // a scratch file of an interrupted run
    auto file = platform::NewFile::create(path_);
    if (!file) return platform::fail_file(download::kDownloadFailed, "scratch file", file.error());
    writer_.emplace(std::move(*file));
    return {};
  }

  // Bytes go to the end of the scratch file whatever their archive offset. If 100 bytes from
  // offset 900 come first, they sit at scratch offset 0, and a range from offset 0 fetched next
  // sits at scratch offset 100. The writer must be open, so open() comes before and
  // finish_writing() after all appends.
  Status append(std::uint64_t archive_offset, std::span<const std::uint8_t> bytes) {
    if (auto written = writer_->write(std::as_bytes(bytes)); !written)
      return platform::fail_file(download::kDownloadFailed, "scratch file", written.error());
    // The chunks of one range follow each other both in the archive and in the scratch file, so
    // they grow one piece. Only the last piece may grow, as the bytes after an earlier one belong
    // to another.
    if (!held_.empty() && held_.back().archive.end == archive_offset) {
      held_.back().archive.end += bytes.size();
    } else {
      held_.push_back({{archive_offset, archive_offset + bytes.size()}, written_});
    }
    written_ += bytes.size();
    return {};
  }

  // The spans come in order of arrival, not sorted by offset; merge_spans sorts its own copy.
  std::vector<ByteSpan> held() const {
    std::vector<ByteSpan> out;
    out.reserve(held_.size());
    for (const Piece& p : held_) out.push_back(p.archive);
    return out;
  }

  // Ends the writing; the bytes are read from here on.
  Status finish_writing() {
    // close() can report a write error that earlier writes did not, so its result is checked
    // before the file is opened for reading.
    if (writer_) {
      auto closed = writer_->close();
      writer_.reset();
      if (!closed) return platform::fail_file(download::kDownloadFailed, "scratch file", closed.error());
    }
    auto file = platform::ReadOnlyFile::open(path_);
    if (!file) return platform::fail_file(download::kDownloadFailed, "scratch file", file.error());
    reader_.emplace(std::move(*file));
    return {};
  }

  std::uint64_t size() const override { return archive_size_; }

  // One read may cross several pieces that lie apart in the scratch file. The count falls short of
  // out.size() only at the archive's end; a byte that was never fetched is an error rather than a
  // gap of zeros. Unpack threads call this at the same time, which relies on held_ no longer
  // changing after finish_writing().
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    while (done < out.size() && offset + done < archive_size_) {
      const std::uint64_t at = offset + done;
      const Piece* piece = nullptr;
      // A bridged range can run over bytes already held, so pieces may overlap; the first one to
      // arrive is used.
      for (const Piece& p : held_) {
        if (p.archive.first <= at && at < p.archive.end) {
          piece = &p;
          break;
        }
      }
      if (piece == nullptr)
        return fail(package::kZipRead, "bytes " + std::to_string(at) + " were not fetched");
      // Stops at the end of this piece; the next turn of the loop looks up the piece that
      // continues from there.
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, piece->archive.end - at));
      auto n = reader_->read_at(piece->spool_offset + (at - piece->archive.first),
                                std::as_writable_bytes(out.subspan(done, take)));
      if (!n) return platform::fail_file(package::kZipRead, "scratch file", n.error());
      if (*n != take) return fail(package::kZipRead, "scratch file ends early");
      done += take;
    }
    return done;
  }

 private:
  // The archive bytes a piece covers, and where its first byte lies in the scratch file.
  struct Piece {
    ByteSpan archive;
    std::uint64_t spool_offset = 0;
  };
  fs::path path_;
  std::uint64_t archive_size_;
  std::optional<platform::NewFile> writer_;
  std::optional<platform::ReadOnlyFile> reader_;
  std::vector<Piece> held_;
  // Length of the scratch file so far, which is also the spool offset of the next new piece.
  std::uint64_t written_ = 0;
};

// One file of the new version: from a donor, or from its entry in the archive.
struct Item {
  // Points into the caller's manifest, which must outlive the item.
  const package::FileSpec* spec = nullptr;
  fs::path donor;  // empty: fetched
  // Index into directory_.entries, set by match_directory(); the 0 before that means nothing.
  std::size_t entry = 0;
  // Path inside the staging directory, set by make_staging().
  fs::path target;
};

// A mismatch is an ordinary result that sends the file to the fetch list; real failures travel as
// errors and end the attempt.
enum class Copied { kVerified, kMismatch };

// One try at one version, with run() called once. The object owns the scratch file and the staging
// directory, so destroying it is the cleanup for failures and exceptions alike.
class Attempt {
 public:
  Attempt(const download::InstallContext& context, const package::Manifest& manifest,
          const store::PackageOffer& offer, const PiecewiseSettings& settings, PiecewiseStats& stats,
          std::vector<Item> items)
      : context_(context),
        manifest_(manifest),
        offer_(offer),
        settings_(settings),
        stats_(stats),
        items_(std::move(items)),
        name_(package::VersionId{manifest.edition, manifest.version}.name()),
        ref_{manifest.edition, manifest.version, manifest.archive.sha256},
        pieces_(context.settings.paths.downloads / path_from_utf8(name_ + std::string(kPiecesSuffix)),
                manifest.archive.bytes),
        buffer_(download::kReadChunk) {}

  // After a successful swap the staging directory has become the version itself, and installed_
  // keeps it from being treated as a leftover.
  ~Attempt() {
    if (!staging_.empty() && !installed_) fs_ops::remove_tree(staging_);
  }

  Status run() {
    // The directory is read and matched before anything is created on disk, so an archive that
    // does not fit the manifest costs no staging work. The tail is then stored as the first piece,
    // which lets needed_spans() leave out entries that lie within it.
    if (auto read = read_directory(); !read) return read;
    if (auto matched = match_directory(); !matched) return matched;
    if (auto made = make_staging(); !made) return made;
    if (auto opened = pieces_.open(); !opened) return opened;
    if (auto kept = pieces_.append(tail_start_, tail_); !kept) return kept;

    std::vector<std::size_t> reuse;
    for (std::size_t k = 0; k < items_.size(); ++k)
      if (!items_[k].donor.empty()) reuse.push_back(k);
    const std::vector<ByteSpan> first_round = needed_spans();
    // fetched_ already counts the tail and any directory bytes, so progress starts above zero:
    // with 100 bytes read and 900 to come, it reports 100 of 1000.
    planned_ = saturating_add(fetched_, total_size(first_round));
    context_.settings.progress.report(download::Phase::kDownloading, fetched_, planned_);

    // The donors are copied on other threads while this one fetches.
    std::vector<std::optional<Copied>> copied(items_.size());
    // Written on the copier thread and read after the join. It is declared before the jthread so
    // that it still exists while the thread's destructor waits.
    Status donors;
    // Joined on every way out, an exception from the fetch included.
    std::jthread copier([&] {
      run_thread_body(
          [&] {
            donors = run_in_order(reuse.size(), unpack_worker_count(settings_.workers, reuse.size()),
                                  [&](std::size_t i, std::vector<std::uint8_t>& buffer) -> Status {
                                    auto result = copy_donor(items_[reuse[i]], buffer);
                                    if (!result) return fail(result.error());
                                    // Each worker writes the element of its own item, and the
                                    // vector is never resized while they run, so no lock is
                                    // needed.
                                    copied[reuse[i]] = *result;
                                    return {};
                                  });
          },
          [&] { donors = fail(package::kUnpack, "donor copy stopped"); });
    });
    // The result is kept rather than returned at once, so that a donor failure can be reported
    // ahead of a fetch failure.
    Status fetched = fetch_all(first_round);
    // The join must come before donors and copied are read, and before any item's donor is
    // cleared, because copy_donor() reads items_ on the other threads.
    copier.join();
    if (!donors) return donors;
    if (!fetched) return fetched;

    // Donors whose bytes changed since they were installed: their entries are fetched now.
    for (std::size_t k : reuse) {
      if (copied[k] == Copied::kMismatch) {
        // An empty donor is what marks an item as fetched, so this one change puts it in both the
        // second round and the unpack list.
        items_[k].donor.clear();
        ++stats_.donor_mismatches;
      } else {
        ++stats_.reused_files;
      }
    }
    // Entries of the first round are held by now and drop out, which leaves just those of the
    // mismatched donors. Without mismatches the list is empty and no request is made.
    const std::vector<ByteSpan> second_round = needed_spans();
    if (!second_round.empty()) {
      planned_ = saturating_add(planned_, total_size(second_round));
      if (auto more = fetch_all(second_round); !more) return more;
    }
    // Nothing may be appended after this point, and unpacking cannot start before it, since
    // read_at() needs the reader opened here.
    if (auto ready = pieces_.finish_writing(); !ready) return ready;

    context_.settings.progress.report(download::Phase::kInstalling, 0, 0);
    std::vector<std::size_t> fetch;
    for (std::size_t k = 0; k < items_.size(); ++k)
      if (items_[k].donor.empty()) fetch.push_back(k);
    // Mismatched donors are counted here too, so reused and fetched files add up to the number of
    // items.
    stats_.fetched_files = fetch.size();
    if (auto unpacked = run_in_order(fetch.size(), unpack_worker_count(settings_.workers, fetch.size()),
                                     [&](std::size_t i, std::vector<std::uint8_t>& buffer) {
                                       return unpack_entry(items_[fetch[i]], buffer);
                                     });
        !unpacked) {
      return unpacked;
    }
    if (auto written = fs_ops::write_manifest_files(staging_, offer_.manifest, offer_.signature); !written)
      return written;
    // Syncing comes before the swap, so that the version's name does not appear ahead of the
    // contents it stands for.
    if (settings_.durable) {
      if (auto synced = sync_all(); !synced) return synced;
    }
    if (auto swapped = fs_ops::swap_into_place(context_.settings.paths.versions, name_, staging_,
                                               context_.settings.clock, context_.settings.rename);
        !swapped) {
      staging_.clear();  // the swap removed it
      return swapped;
    }
    installed_ = true;
    return {};
  }

 private:
  // The end records from the archive's tail and the central directory before them, read by the
  // unpack's reader with its structure rules.
  Status read_directory() {
    const std::uint64_t size = manifest_.archive.bytes;
    // An archive shorter than kZipTailBytes gives tail_start_ 0, and the tail is then the whole
    // archive.
    const std::uint64_t tail_len = std::min<std::uint64_t>(size, package::kZipTailBytes);
    tail_start_ = size - tail_len;
    auto answer = store::fetch_package_tail(context_.settings.client, context_.request.device_secret, ref_,
                                            tail_start_);
    if (!answer) return fail(download::kDownloadFailed, "tail: " + answer.error().detail);
    // Without a Range header any success is the whole archive, which is then the tail.
    if (tail_start_ != 0 && answer->status != 206)
      return fail(store::kNoRange, "tail answered with the whole archive");
    tail_.resize(static_cast<std::size_t>(tail_len));
    auto got = read_body(*answer->body, tail_);
    if (!got) return fail(got.error());
    ++stats_.range_requests;

    auto where = package::locate_zip_central_directory(tail_, size);
    if (!where) return fail(package::kUnpack, where.error().detail);
    // The size comes from the archive's own records, so it is capped before any buffer is sized by
    // it.
    if (where->size > kMaxCentralDirectory) return fail(package::kUnpack, "central directory too large");
    std::vector<std::uint8_t> central;
    if (where->offset >= tail_start_) {
      const auto from = static_cast<std::size_t>(where->offset - tail_start_);
      central.assign(tail_.begin() + static_cast<std::ptrdiff_t>(from),
                     tail_.begin() + static_cast<std::ptrdiff_t>(from + where->size));
    } else {
      // The directory starts before the tail; the rest of it is in the tail already.
      const std::uint64_t before = tail_start_ - where->offset;
      // Take an archive of 1000 bytes with its tail from 900, and a directory of 100 bytes at 850:
      // before is 50, bytes 850 to 899 are fetched, and the other 50 come from the front of the
      // tail. This check also keeps the subtraction for rest from wrapping. The bytes fetched here
      // count towards fetched_ but are not stored in pieces_.
      if (before > where->size) return fail(package::kUnpack, "central directory beyond the archive");
      central.resize(static_cast<std::size_t>(before));
      auto range = store::fetch_package_range(context_.settings.client, context_.request.device_secret, ref_,
                                              where->offset, tail_start_ - 1);
      if (!range) return range_failure(range.error());
      ++stats_.range_requests;
      auto read = read_body(*range->body, central);
      if (!read) return fail(read.error());
      const auto rest = static_cast<std::size_t>(where->size - before);
      central.insert(central.end(), tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(rest));
    }
    auto dir = package::parse_zip_central_directory(central, *where, size);
    if (!dir) return fail(package::kUnpack, dir.error().detail);
    directory_ = std::move(*dir);
    return {};
  }

  // The directory must list exactly the manifest's files, each entry passing the unpack's checks of
  // its record and declaring the manifest's size.
  Status match_directory() {
    const auto& entries = directory_.entries;
    if (entries.size() != manifest_.files.size()) {
      return fail(package::kZipExtraOrMissing, std::to_string(entries.size()) + " entries for " +
                                                   std::to_string(manifest_.files.size()) + " files");
    }
    std::unordered_map<std::string_view, std::size_t> expected;
    expected.reserve(items_.size());
    // The keys are views of the manifest's own path strings, so no copies are made.
    for (std::size_t k = 0; k < items_.size(); ++k) expected.emplace(items_[k].spec->path, k);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const package::ZipEntryInfo& info = entries[e];
      if (auto record = package::check_entry_record(info); !record) return record;
      const auto found = expected.find(info.name);
      if (found == expected.end()) return fail(package::kZipUnexpectedFile, info.name);
      Item& item = items_[found->second];
      // Each path can be matched once; a second entry of the same name is then refused as
      // unexpected.
      expected.erase(found);
      if (info.declared_size > item.spec->bytes) return fail(package::kZipEntryOverflow, info.name);
      if (info.declared_size < item.spec->bytes) return fail(package::kZipEntrySize, info.name);
      item.entry = e;
    }
    if (!expected.empty()) return fail(package::kZipMissingFile, std::string(expected.begin()->first));
    return {};
  }

  Status make_staging() {
    auto staging = fs_ops::make_staging_dir(context_.settings.paths.versions);
    if (!staging) return fail(staging.error());
    staging_ = *staging;
    std::unordered_set<std::string> made;
    std::error_code ec;
    for (Item& item : items_) {
      const std::string& path = item.spec->path;
      // For "a/b/c.txt" this creates "a" and then "a/b". Parents therefore always precede their
      // children in folders_, an order sync_all() depends on.
      for (std::size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        // Files that share a folder create it once, which also keeps folders_ free of duplicates.
        if (made.contains(folder)) continue;
        const fs::path dir = staging_ / path_from_utf8(folder);
        fs::create_directory(platform::system_path(dir), ec);  // inside the package: long paths
        if (ec) return fail(package::kUnpack, path + ": " + ec.message());
        folders_.push_back(dir);
        made.insert(std::move(folder));
      }
      item.target = staging_ / path_from_utf8(path);
    }
    return {};
  }

  // The spans of the entries still to fetch, less the bytes already held, neighbours joined while
  // the bytes between them stay a small share of what is needed.
  std::vector<ByteSpan> needed_spans() const {
    std::vector<ByteSpan> spans;
    for (const Item& item : items_) {
      if (!item.donor.empty()) continue;
      const package::ZipEntryInfo& e = directory_.entries[item.entry];
      // The span begins at the local header, not at the data, because the entry is later opened
      // from that header.
      spans.push_back({e.local_header_offset, e.span_end});
    }
    const std::vector<ByteSpan> held = pieces_.held();
    // A merge with gap 0 gives the bare cost of what is missing. Adding fetched_ makes the budget
    // a share of the whole transfer, not of this round alone.
    const std::uint64_t needed = saturating_add(fetched_, total_size(merge_spans(spans, 0, held)));
    // Dividing first avoids overflow at the price of rounding down: 5,050 bytes needed allow 50
    // times kMergeBudgetPercent bytes of gaps, and fewer than 100 bytes allow none.
    return merge_spans(spans, settings_.merge_gap, held, needed / 100 * kMergeBudgetPercent);
  }

  // Makes one request per span, in order, and stores the body as it arrives, so memory use stays
  // at one buffer whatever the span's size.
  Status fetch_all(const std::vector<ByteSpan>& spans) {
    for (const ByteSpan& span : spans) {
      // The request takes an inclusive last byte, so [0, 100) asks for 0 to 99. merge_spans()
      // returns no empty spans, so end - 1 cannot fall below first.
      auto answer = store::fetch_package_range(context_.settings.client, context_.request.device_secret, ref_,
                                               span.first, span.end - 1);
      if (!answer) return range_failure(answer.error());
      ++stats_.range_requests;
      std::uint64_t at = span.first;
      for (;;) {
        auto n = answer->body->read(buffer_);
        if (!n)
          return fail(download::kDownloadFailed,
                      "range " + std::to_string(span.first) + ": " + n.error().detail);
        if (*n == 0) break;
        if (auto kept = pieces_.append(at, std::span<const std::uint8_t>(buffer_).first(*n)); !kept)
          return kept;
        at += *n;
        fetched(*n);
      }
      // Catches a body that is too short as well as one that is too long, either of which would
      // leave the pieces out of step with the plan.
      if (at != span.end)
        return fail(kRangeLength, "range " + std::to_string(span.first) + " ended after " +
                                      std::to_string(at - span.first) + " bytes");
    }
    return {};
  }

  // Reads exactly out.size() bytes of a body that must end there.
  Status read_body(store::BodyReader& body, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    for (;;) {
      // Once out is full, one more byte is asked for into buffer_: end of body is the good case,
      // and any byte that does arrive proves the body too long. An empty span could not tell the
      // two apart.
      std::span<std::uint8_t> into =
          done < out.size() ? out.subspan(done) : std::span<std::uint8_t>(buffer_).first(1);
      auto n = body.read(into);
      if (!n) return fail(download::kDownloadFailed, n.error().detail);
      if (*n == 0) break;
      if (done >= out.size())
        return fail(kRangeLength, "the body runs past " + std::to_string(out.size()) + " bytes");
      done += *n;
      fetched(*n);
    }
    if (done != out.size())
      return fail(kRangeLength,
                  "the body ended after " + std::to_string(done) + " of " + std::to_string(out.size()));
    return {};
  }

  void fetched(std::uint64_t n) {
    fetched_ = saturating_add(fetched_, n);
    stats_.fetched_bytes = fetched_;
    // planned_ is still 0 while the directory is read, so nothing is reported before the total is
    // known. The reported amount is held at the total so that it cannot pass 100 percent.
    if (planned_ != 0)
      context_.settings.progress.report(download::Phase::kDownloading, std::min(fetched_, planned_),
                                        planned_);
  }

  // A Failure passes through with its own code, while a service error becomes kDownloadFailed and
  // keeps its detail.
  static tl::unexpected<Failure> range_failure(const store::RangeError& error) {
    if (const auto* failure = std::get_if<Failure>(&error)) return fail(*failure);
    return fail(download::kDownloadFailed, std::get<store::ServiceError>(error).detail);
  }

  // A copy of the donor that holds exactly the manifest's bytes, or kMismatch (and no file) when the
  // donor no longer does or cannot be read. Failures are the staging side's.
  Result<Copied> copy_donor(const Item& item, std::vector<std::uint8_t>& buffer) {
    // Runs on several threads at once, so no_reflink_ is atomic; a worker that has already passed
    // this test may still try one more clone, which does no harm.
    if (settings_.reflink && !no_reflink_.load()) {
      auto cloned = platform::clone_file(item.donor, item.target);
      if (cloned && *cloned == platform::CloneOutcome::kCloned) {
        auto checked = verify_copy(item, buffer);
        if (checked && *checked == Copied::kVerified) clones_.fetch_add(1);
        return checked;
      }
      // A definite answer other than kCloned turns cloning off for the rest of the attempt. An
      // error is taken as this file's trouble alone, and later files still try to clone.
      if (cloned) no_reflink_.store(true);
      std::error_code ec;
      // Clears whatever the clone may have left, so that the plain copy can create the target
      // afresh.
      fs::remove(platform::system_path(item.target), ec);
    }
    auto in = platform::ReadOnlyFile::open(item.donor);
    if (!in) return Copied::kMismatch;
    auto out = platform::NewFile::create(item.target);
    if (!out)
      return platform::fail_file(package::kUnpack, item.spec->path + ": cannot create the file", out.error());
    Sha256 sha;
    std::uint64_t count = 0;
    for (;;) {
      auto n = in->read_at(count, std::as_writable_bytes(std::span(buffer)));
      // Stops as soon as the donor exceeds the manifest's size, so a file that has grown is not
      // copied to its end. A read error is treated the same way, since the entry can still be
      // fetched.
      if (!n || count + *n > item.spec->bytes) return drop(item, std::move(*out));
      if (*n == 0) break;
      const auto chunk = std::span<const std::uint8_t>(buffer).first(*n);
      sha.update(chunk.data(), chunk.size());
      if (auto written = out->write(std::as_bytes(chunk)); !written)
        return platform::fail_file(package::kUnpack, item.spec->path + ": write error", written.error());
      count += *n;
    }
    // The hash is taken over the same buffers that were written, so the donor need not be read a
    // second time.
    if (count != item.spec->bytes || sha.finish() != item.spec->sha256) return drop(item, std::move(*out));
    if (settings_.durable) out->start_writeback();
    if (auto closed = out->close(); !closed)
      return platform::fail_file(package::kUnpack, item.spec->path, closed.error());
    return Copied::kVerified;
  }

  // Hashes a block-sharing copy: the copy is what goes into the version, so its bytes are checked.
  Result<Copied> verify_copy(const Item& item, std::vector<std::uint8_t>& buffer) {
    // Failing to open or read the copy is an error, not a mismatch: the staging side is at fault,
    // and fetching the entry would write to the same place.
    auto in = platform::ReadOnlyFile::open(item.target);
    if (!in) return platform::fail_file(package::kUnpack, item.spec->path, in.error());
    Sha256 sha;
    std::uint64_t count = 0;
    for (;;) {
      auto n = in->read_at(count, std::as_writable_bytes(std::span(buffer)));
      if (!n) return platform::fail_file(package::kUnpack, item.spec->path, n.error());
      if (*n == 0) break;
      sha.update(buffer.data(), *n);
      count += *n;
    }
    if (count == item.spec->bytes && sha.finish() == item.spec->sha256) return Copied::kVerified;
    std::error_code ec;
    // The target must be gone before the entry is unpacked to the same path.
    fs::remove(platform::system_path(item.target), ec);
    return Copied::kMismatch;
  }

  // Takes the file by value to close it before removing it. The close result does not matter, as
  // the contents are being thrown away.
  static Result<Copied> drop(const Item& item, platform::NewFile out) {
    static_cast<void>(out.close());
    std::error_code ec;
    fs::remove(platform::system_path(item.target), ec);
    return Copied::kMismatch;
  }

  // Runs on several workers at once, all reading pieces_ but each with its own buffer and target.
  Status unpack_entry(const Item& item, std::vector<std::uint8_t>& buffer) {
    auto stream = package::open_zip_entry(pieces_, directory_.entries[item.entry]);
    if (!stream) return fail(package::kUnpack, item.spec->path + ": " + stream.error().detail);
    return package::write_entry_file(*stream, *item.spec, item.target, settings_.durable, buffer);
  }

  Status sync_all() {
    // Covers donor copies as well as unpacked entries, so it runs over all items rather than the
    // fetch list.
    if (auto synced = run_in_order(items_.size(), unpack_worker_count(settings_.workers, items_.size()),
                                   [&](std::size_t k, std::vector<std::uint8_t>&) -> Status {
                                     if (auto done = platform::sync_file(items_[k].target); !done)
                                       return platform::fail_file(package::kUnpack, items_[k].spec->path,
                                                                  done.error());
                                     return {};
                                   });
        !synced) {
      return synced;
    }
    // Walking backwards syncs "a/b" before "a", so each folder's contents are settled before the
    // folder that names it; the staging root follows last.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      if (auto synced = platform::sync_directory(*it); !synced)
        return platform::fail_file(package::kUnpack, "folder sync", synced.error());
    }
    if (auto synced = platform::sync_directory(staging_); !synced)
      return platform::fail_file(fs_ops::kInstallFailed, "staging sync", synced.error());
    return {};
  }

 public:
  // Counts clones that also passed their hash check.
  std::size_t clones() const { return clones_.load(); }

 private:
  // The references are borrowed from the install() call and its PiecewiseUpdate, so an Attempt
  // must not outlive that call.
  const download::InstallContext& context_;
  const package::Manifest& manifest_;
  const store::PackageOffer& offer_;
  const PiecewiseSettings& settings_;
  PiecewiseStats& stats_;
  std::vector<Item> items_;
  // Must stay declared before pieces_, whose scratch path is built from it; members are
  // initialised in declaration order.
  const std::string name_;
  const store::PackageFileRef ref_;
  Pieces pieces_;
  // Belongs to the fetching thread; copy and unpack workers are given buffers of their own.
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> tail_;
  std::uint64_t tail_start_ = 0;
  package::ZipDirectory directory_;
  fs::path staging_;
  std::vector<fs::path> folders_;
  bool installed_ = false;
  // All body bytes received, the tail and directory included.
  std::uint64_t fetched_ = 0;
  std::uint64_t planned_ = 0;
  std::atomic<bool> no_reflink_{false};
  std::atomic<std::size_t> clones_{0};
};

}  // namespace

Result<PiecewiseOutcome> PiecewiseUpdate::install(const download::InstallContext& context,
                                                  const package::Manifest& manifest,
                                                  const store::PackageOffer& offer) {
  // Clears the numbers of an earlier call, so that a kNotTried result does not show them.
  stats_ = {};
  try {
    const DonorIndex donors = DonorIndex::scan(context.settings.paths.versions, context.settings.package_key,
                                               context.settings.known_editions);
    // With no donors, or none that match below, a piecewise fetch saves nothing, so the answer is
    // kNotTried before any request is made.
    if (donors.donor_count() == 0) return PiecewiseOutcome::kNotTried;

    std::vector<Item> items;
    items.reserve(manifest.files.size());
    std::size_t reusable = 0;
    for (const package::FileSpec& file : manifest.files) {
      Item item;
      item.spec = &file;
      item.donor = donors.find(file.sha256, file.bytes);
      if (!item.donor.empty()) ++reusable;
      items.push_back(std::move(item));
    }
    if (reusable == 0) return PiecewiseOutcome::kNotTried;

    const auto free = context.settings.free_space ? context.settings.free_space(context.settings.paths.root)
                                                  : platform::free_space(context.settings.paths.root);
    if (!free) return platform::fail_file(download::kDiskSpace, {}, free.error());
    // Asks for room for the full unpacked size, although clones may share blocks. Too little space
    // is reported as kNotTried, while failing to measure it is an error.
    if (*free < saturating_add(manifest.archive.unpacked, download::kFreeSpaceMargin))
      return PiecewiseOutcome::kNotTried;

    Attempt attempt(context, manifest, offer, settings_, stats_, std::move(items));
    auto done = attempt.run();
    // Copied out before the result is checked, so a failed attempt also reports its clones.
    stats_.cloned_files = attempt.clones();
    if (!done) return fail(done.error());
    return PiecewiseOutcome::kInstalled;
  } catch (...) {
    // A directory that fails while it is listed, no memory, a failing thread primitive: the full
    // download is the way on (the attempt's files went with it).
    return fail(package::kUnpack, "unexpected error");
  }
}

}  // namespace rz::small_update
