#include "download/install_package.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/chunk_pipe.hpp"
#include "base/digest.hpp"
#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/archive.hpp"
#include "package/streamed_unpack.hpp"
#include "package/version.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace rz::download {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
// The receiving side's buffers: a few chunks in flight between the socket and the disk.
constexpr std::size_t kReceiveChunk = std::size_t{256} * 1024;
constexpr std::size_t kReceiveChunks = 4;

// Feeds `limit` bytes of `path` (all of it when none) to `sha` in chunk-sized reads; false when the
// file cannot be read or is shorter than the limit.
bool hash_file_into(const fs::path& path, Sha256& sha, std::vector<std::uint8_t>& buffer,
                    std::optional<std::uint64_t> limit = std::nullopt) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::uint64_t left = limit.value_or(kMax64);
  while (left > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), left));
    in.read(reinterpret_cast<char*>(buffer.data()), want);
    const std::streamsize got = in.gcount();
    if (got > 0) {
      sha.update(buffer.data(), static_cast<std::size_t>(got));
      left -= static_cast<std::uint64_t>(got);
    }
    if (got < want) {
      if (in.bad()) return false;
      return !limit.has_value();  // the end of the file: fine only when the whole file was asked for
    }
  }
  return true;
}

std::optional<std::string> hash_file(const fs::path& path, std::vector<std::uint8_t>& buffer) {
  Sha256 sha;
  if (!hash_file_into(path, sha, buffer)) return std::nullopt;
  return sha.finish_hex();
}

// Length of the partial archive; 0 when it is missing or unreadable. Anything but a plain file with
// one name (a planted symbolic or hard link, a FIFO) is removed, and the download starts again from
// 0. A folder stays, and opening the name for writing then fails.
std::uint64_t partial_length(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory) return 0;
  // The link count comes from the platform: the standard library's answers 1 on Windows.
  if (!platform::is_single_name_file(path)) {
    fs::remove(path, ec);
    return 0;
  }
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool is_regular_file_of_size(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() != fs::file_type::regular) return false;
  const auto length = fs::file_size(path, ec);
  return !ec && static_cast<std::uint64_t>(length) == size;
}

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

class FullDownload {
 public:
  FullDownload(const InstallContext& context, const package::Manifest& manifest, const std::string& name)
      : context_(context),
        manifest_(manifest),
        archive_(context.settings.paths.downloads / path_from_utf8(name + std::string(kArchiveSuffix))),
        partial_(context.settings.paths.downloads / path_from_utf8(name + std::string(kPartialSuffix))),
        buffer_(kReadChunk) {}

  FullDownload(const FullDownload&) = delete;
  FullDownload& operator=(const FullDownload&) = delete;

  // A download that did not finish takes its staging directory with it.
  ~FullDownload() {
    stream_.reset();
    if (staging_) fs_ops::remove_tree(*staging_);
  }

  // After run(): the staging directory the entries were unpacked into while the archive arrived,
  // now the caller's to finish or remove; empty when nothing was unpacked that way.
  std::optional<fs::path> take_staging() { return std::exchange(staging_, std::nullopt); }

  // What the unpack during the download left in that directory; null when it did not run.
  const package::StreamedFiles* streamed() const { return streamed_ ? &*streamed_ : nullptr; }

  // The path of the finished archive whose hash matched.
  Result<fs::path> run() {
    const package::ArchiveSpec& spec = manifest_.archive;
    const auto free = context_.settings.free_space
                          ? context_.settings.free_space(context_.settings.paths.root)
                          : platform::free_space(context_.settings.paths.root);
    if (!free) return platform::fail_file(kDiskSpace, {}, free.error());
    const std::uint64_t needed = saturating_add(saturating_add(spec.bytes, spec.unpacked), kFreeSpaceMargin);
    if (*free < needed) {
      return fail(kSpace, std::to_string(*free) + " bytes free, " + std::to_string(needed) + " needed");
    }

    // A stale archive stays; the rename of the new download replaces it.
    if (has_finished_archive()) return archive_;

    if (spec.bytes > kLargestArchive) return fail(kZipTooLarge);

    if (auto fetched = fetch(); !fetched) return fail(fetched.error());
    if (stream_) {
      // The unpack's last entries finish here; the archive file is closed before it is renamed.
      streamed_ = stream_->finish();
      stream_.reset();
    }
    if (auto checked = check_hash(); !checked) return fail(checked.error());
    if (auto moved =
            fs_ops::rename_with_retry(partial_, archive_, context_.settings.clock, context_.settings.rename);
        !moved) {
      return fail(fs_ops::kInstallFailed, moved.error().detail);
    }
    return archive_;
  }

  // True when "downloads" holds this version's finished archive of the manifest's size and digest.
  // Hashed once; run() reuses the answer.
  bool has_finished_archive() {
    if (!finished_known_) {
      finished_known_ = true;
      if (is_regular_file_of_size(archive_, manifest_.archive.bytes)) {
        context_.settings.progress.report(Phase::kChecking, 0, 0);
        finished_ = hash_file(archive_, buffer_) == manifest_.archive.sha256;
      }
    }
    return finished_;
  }

 private:
  enum class Attempt { kComplete, kFailed };

  Status fetch() {
    const std::uint64_t total = manifest_.archive.bytes;
    Millis delay = kFirstRetryDelay;
    for (int attempt = 1;; ++attempt) {
      auto outcome = attempt_once(total);
      if (!outcome) return fail(outcome.error());
      if (*outcome == Attempt::kComplete) return {};
      if (attempt == kDownloadAttempts) return fail(kDownloadFailed, last_error_);
      context_.settings.clock.sleep_for(delay);
      delay = std::min(delay * 2, kLargestRetryDelay);
    }
  }

  // One request. A failed attempt keeps the partial archive for the next; a local file error or an
  // overrun ends the download at once (the failure).
  Result<Attempt> attempt_once(std::uint64_t total) {
    last_error_.clear();
    std::uint64_t offset = partial_length(partial_);
    if (offset > total) {
      remove_file(partial_);
      offset = 0;
    }
    if (offset == total) {
      context_.settings.progress.report(Phase::kDownloading, total, total);
      return Attempt::kComplete;
    }

    const store::PackageFileRef ref{manifest_.edition, manifest_.version, manifest_.archive.sha256};
    auto answer =
        store::fetch_package_tail(context_.settings.client, context_.request.device_secret, ref, offset);
    if (!answer) {
      last_error_ = answer.error().detail;
      return Attempt::kFailed;
    }
    const bool resume = offset != 0 && answer->status == 206;
    std::uint64_t counter = resume ? offset : 0;
    auto out = platform::FileWriter::open(
        partial_, resume ? platform::WriteMode::kAppend : platform::WriteMode::kTruncate);
    if (!out) return platform::fail_file(kDownloadFailed, "cannot open the partial archive", out.error());
    // A file swapped in since its length was read is not the one the range continues: try again.
    if (resume && out->size().value_or(0) != offset) {
      last_error_ = "the partial archive changed";
      return Attempt::kFailed;
    }
    if (!resume)
      restart_hash();
    else if (!hashed_ || hashed_bytes_ != offset)
      rehash_prefix(offset);
    follow_with_unpack(resume ? offset : 0, !resume);
    std::uint64_t received = resume ? offset : 0;

    // This thread only receives: the writes to the partial archive and the archive hash run on the
    // pipe's thread, a few chunks behind.
    ChunkPipe pipe(kReceiveChunk, kReceiveChunks, kDownloadFailed,
                   [&](std::span<const std::uint8_t> chunk) -> Status {
                     const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                     if (auto written = out->write(bytes); !written)
                       return platform::fail_file(kDownloadFailed, "write error", written.error());
                     if (hashed_) {
                       sha_.update(chunk.data(), chunk.size());
                       hashed_bytes_ += chunk.size();
                     }
                     received += chunk.size();
                     if (stream_) stream_->advance(received);
                     return {};
                   });
    bool broke_off = false;
    bool ended = false;
    while (!broke_off && !ended) {
      const std::span<std::uint8_t> buffer = pipe.acquire();
      if (buffer.empty()) break;  // the write failed; finish() below says how
      // Each chunk is filled before it is handed over, so the writes are few and large.
      std::size_t filled = 0;
      while (filled < buffer.size()) {
        auto n = answer->body->read(buffer.subspan(filled));
        if (!n) {
          broke_off = true;
          last_error_ = n.error().code + ": " + n.error().detail;
          break;
        }
        if (*n == 0) {
          ended = true;
          break;
        }
        counter = saturating_add(counter, *n);
        if (counter > total) {
          (void)pipe.finish();
          (void)out->close();
          remove_file(partial_);
          hashed_ = false;
          return fail(package::kZipSize, "the body ran past " + std::to_string(total) + " bytes");
        }
        filled += *n;
        context_.settings.progress.report(Phase::kDownloading, counter, total);
      }
      // What arrived before a break-off is kept: the next attempt resumes after it.
      pipe.submit(filled);
    }
    if (auto drained = pipe.finish(); !drained) {
      (void)out->close();
      return fail(drained.error());
    }
    if (auto closed = out->close(); !closed)
      return platform::fail_file(kDownloadFailed, "write error", closed.error());
    if (!broke_off && counter == total) return Attempt::kComplete;
    if (!broke_off) last_error_ = "the body ended after " + std::to_string(counter) + " bytes";
    return Attempt::kFailed;
  }

  // The entries are unpacked while the archive arrives, by a StreamedUnpack reading the partial
  // archive behind its writer; one that already read a file now being started over from byte 0
  // is given up, and the whole-archive unpack then does all the work. Without a staging directory
  // or the threads, nothing is unpacked early.
  void follow_with_unpack(std::uint64_t length, bool restarted) {
    if (stream_) {
      if (restarted) stream_->give_up();
      return;
    }
    if (stream_tried_) return;
    stream_tried_ = true;
    auto staging = fs_ops::make_staging_dir(context_.settings.paths.versions);
    if (!staging) return;
    auto started = package::StreamedUnpack::start(partial_, *staging, manifest_);
    if (!started) {
      fs_ops::remove_tree(*staging);
      return;
    }
    staging_ = std::move(*staging);
    stream_ = std::move(*started);
    stream_->advance(length);
  }

  // The digest is computed on the same pass as the download; when a download resumes from bytes
  // this run did not hash, those are read back first.
  void restart_hash() {
    sha_ = Sha256();
    hashed_ = true;
    hashed_bytes_ = 0;
  }

  void rehash_prefix(std::uint64_t length) {
    restart_hash();
    if (!hash_file_into(partial_, sha_, buffer_, length))
      hashed_ = false;
    else
      hashed_bytes_ = length;
  }

  Status check_hash() {
    context_.settings.progress.report(Phase::kChecking, 0, 0);
    std::string digest;
    if (hashed_ && hashed_bytes_ == manifest_.archive.bytes) {
      digest = sha_.finish_hex();
    } else {
      auto read = hash_file(partial_, buffer_);
      if (!read) return fail(kDownloadFailed, "cannot read the partial archive");
      digest = *read;
    }
    hashed_ = false;
    if (digest != manifest_.archive.sha256) {
      remove_file(partial_);
      return fail(package::kZipHash, digest);
    }
    return {};
  }

  const InstallContext& context_;
  const package::Manifest& manifest_;
  const fs::path archive_;
  const fs::path partial_;
  std::vector<std::uint8_t> buffer_;
  std::string last_error_;
  Sha256 sha_;
  bool hashed_ = false;
  std::uint64_t hashed_bytes_ = 0;
  bool finished_known_ = false;
  bool finished_ = false;
  std::optional<fs::path> staging_;
  std::unique_ptr<package::StreamedUnpack> stream_;
  bool stream_tried_ = false;
  std::optional<package::StreamedFiles> streamed_;
};

}  // namespace

bool is_notice(std::string_view code) {
  return code == package::kLauncherOld || code == package::kDowngrade || code == kSpace;
}

Result<package::Manifest> install_package(const InstallContext& context, const store::PackageOffer& offer) {
  auto manifest =
      context.settings.known_editions.empty()
          ? package::verify_manifest(context.settings.package_key, offer.manifest, offer.signature)
          : package::verify_manifest(context.settings.package_key, offer.manifest, offer.signature,
                                     context.settings.known_editions);
  if (!manifest) return fail(manifest.error());

  const package::AcceptanceInput acceptance{
      .expected_edition = context.settings.expected_edition,
      .offer_edition = offer.edition,
      .offer_version = offer.version,
      .launcher_version = context.settings.launcher_version,
      .highest_worked = context.request.highest_worked,
      .bad_versions = context.request.bad_versions,
  };
  if (auto accepted = package::check_acceptance(*manifest, acceptance); !accepted)
    return fail(accepted.error());

  const std::string name = package::VersionId{manifest->edition, manifest->version}.name();
  FullDownload download(context, *manifest, name);
  // The whole archive already at hand (a repair after a full install) costs no request at all; the
  // piecewise path is for when it is not.
  if (context.settings.piecewise != nullptr && !download.has_finished_archive()) {
    auto piecewise = context.settings.piecewise->install(context, *manifest, offer);
    if (piecewise && *piecewise == PiecewiseOutcome::kInstalled) {
      if (context.settings.log != nullptr) context.settings.log->write(kEventPiecewiseInstalled);
      return manifest;
    }
    // The full download below is the answer to any failure of that path; the reason is only logged.
    if (!piecewise && context.settings.log != nullptr)
      context.settings.log->write(std::string(kEventPiecewiseFallback) + ":" + piecewise.error().code);
  }

  auto archive = download.run();
  if (!archive) return fail(archive.error());

  context.settings.progress.report(Phase::kInstalling, 0, 0);
  package::UnpackOptions options;
  fs::path staging;
  if (auto streamed = download.take_staging()) {
    staging = std::move(*streamed);
    options.streamed = download.streamed();
    if (context.settings.log != nullptr && options.streamed != nullptr) {
      context.settings.log->write(std::string(kEventUnpackedEarly) + ":" +
                                  (options.streamed->usable ? std::to_string(options.streamed->entries.size())
                                                            : std::string("dropped")));
    }
  } else {
    auto made = fs_ops::make_staging_dir(context.settings.paths.versions);
    if (!made) return fail(made.error());
    staging = std::move(*made);
  }
  if (auto unpacked =
          package::unpack_archive(*archive, staging, *manifest, offer.manifest, offer.signature, options);
      !unpacked) {
    return fail(unpacked.error());
  }
  if (auto swapped = fs_ops::swap_into_place(context.settings.paths.versions, name, staging,
                                             context.settings.clock, context.settings.rename);
      !swapped) {
    return fail(swapped.error());
  }
  return manifest;
}

}  // namespace rz::download
