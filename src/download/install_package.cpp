#include "download/install_package.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "base/digest.hpp"
#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/archive.hpp"
#include "package/version.hpp"
#include "platform/file_writer.hpp"

namespace fs = std::filesystem;

namespace rz::download {
namespace {

// Failure codes of the download stage.
struct Codes {
  static constexpr std::string_view disk_space = "disk-space";
  static constexpr std::string_view space = "space";
  static constexpr std::string_view too_large = "zip-too-large";
  static constexpr std::string_view size = "zip-size";
  static constexpr std::string_view download = "download";
  static constexpr std::string_view hash = "zip-hash";
  static constexpr std::string_view install = "install";
};

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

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
  if (status.type() != fs::file_type::regular || fs::hard_link_count(path, ec) != 1 || ec) {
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
        archive_(context.paths.downloads / path_from_utf8(name + ".zip")),
        partial_(context.paths.downloads / path_from_utf8(name + ".zip.part")),
        buffer_(kReadChunk) {}

  // The path of the finished archive whose hash matched.
  Result<fs::path> run() {
    const package::ArchiveSpec& spec = manifest_.archive;
    const auto free = context_.free_space ? context_.free_space(context_.paths.root)
                                          : platform::free_space(context_.paths.root);
    if (!free) return fail(Codes::disk_space, free.error().message());
    const std::uint64_t needed = saturating_add(saturating_add(spec.bytes, spec.unpacked), kFreeSpaceMargin);
    if (*free < needed) {
      return fail(Codes::space, std::to_string(*free) + " bytes free, " + std::to_string(needed) + " needed");
    }

    if (is_regular_file_of_size(archive_, spec.bytes)) {
      context_.progress.report(Phase::checking, 0, 0);
      if (hash_file(archive_, buffer_) == spec.sha256) return archive_;
      // A stale archive stays; the rename of the new download replaces it.
    }

    if (spec.bytes > kLargestArchive) return fail(Codes::too_large);

    if (auto fetched = fetch(); !fetched) return fail(fetched.error());
    if (auto checked = check_hash(); !checked) return fail(checked.error());
    if (auto moved = fs_ops::rename_with_retry(partial_, archive_, context_.clock, context_.rename); !moved) {
      return fail(Codes::install, moved.error().detail);
    }
    return archive_;
  }

 private:
  enum class Attempt { complete, failed };

  Status fetch() {
    const std::uint64_t total = manifest_.archive.bytes;
    Millis delay = kFirstRetryDelay;
    for (int attempt = 1;; ++attempt) {
      auto outcome = attempt_once(total);
      if (!outcome) return fail(outcome.error());
      if (*outcome == Attempt::complete) return {};
      if (attempt == kDownloadAttempts) return fail(Codes::download, last_error_);
      context_.clock.sleep_for(delay);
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
      context_.progress.report(Phase::downloading, total, total);
      return Attempt::complete;
    }

    const store::PackageFileRef ref{manifest_.edition, manifest_.version, manifest_.archive.sha256};
    auto answer = store::fetch_package_tail(context_.client, context_.device_secret, ref, offset);
    if (!answer) {
      last_error_ = answer.error().detail;
      return Attempt::failed;
    }
    const bool resume = offset != 0 && answer->status == 206;
    std::uint64_t counter = resume ? offset : 0;
    auto out = platform::FileWriter::open(partial_, resume ? platform::WriteMode::kAppend : platform::WriteMode::kTruncate);
    if (!out) return fail(Codes::download, "cannot open the partial archive: " + out.error().message());
    // A file swapped in since its length was read is not the one the range continues: try again.
    if (resume && out->size().value_or(0) != offset) {
      last_error_ = "the partial archive changed";
      return Attempt::failed;
    }
    if (!resume)
      restart_hash();
    else if (!hashed_ || hashed_bytes_ != offset)
      rehash_prefix(offset);

    bool broke_off = false;
    for (;;) {
      auto n = answer->body->read(buffer_);
      if (!n) {
        broke_off = true;
        last_error_ = n.error().code + ": " + n.error().detail;
        break;
      }
      if (*n == 0) break;
      counter = saturating_add(counter, *n);
      if (counter > total) {
        (void)out->close();
        remove_file(partial_);
        hashed_ = false;
        return fail(Codes::size, "the body ran past " + std::to_string(total) + " bytes");
      }
      const std::string_view chunk(reinterpret_cast<const char*>(buffer_.data()), *n);
      if (auto written = out->write(chunk); !written) return fail(Codes::download, "write error: " + written.error().message());
      if (hashed_) {
        sha_.update(buffer_.data(), *n);
        hashed_bytes_ += *n;
      }
      context_.progress.report(Phase::downloading, counter, total);
    }
    if (auto closed = out->close(); !closed) return fail(Codes::download, "write error: " + closed.error().message());
    if (!broke_off && counter == total) return Attempt::complete;
    if (!broke_off) last_error_ = "the body ended after " + std::to_string(counter) + " bytes";
    return Attempt::failed;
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
    context_.progress.report(Phase::checking, 0, 0);
    std::string digest;
    if (hashed_ && hashed_bytes_ == manifest_.archive.bytes) {
      digest = sha_.finish_hex();
    } else {
      auto read = hash_file(partial_, buffer_);
      if (!read) return fail(Codes::download, "cannot read the partial archive");
      digest = *read;
    }
    hashed_ = false;
    if (digest != manifest_.archive.sha256) {
      remove_file(partial_);
      return fail(Codes::hash, digest);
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
};

}  // namespace

Result<package::Manifest> install_package(const InstallContext& context, const store::PackageOffer& offer) {
  auto manifest = context.known_editions.empty()
                      ? package::verify_manifest(context.package_key, offer.manifest, offer.signature)
                      : package::verify_manifest(context.package_key, offer.manifest, offer.signature,
                                                 context.known_editions);
  if (!manifest) return fail(manifest.error());

  const package::AcceptanceInput acceptance{
      .expected_edition = context.expected_edition,
      .offer_edition = offer.edition,
      .offer_version = offer.version,
      .launcher_version = context.launcher_version,
      .highest_worked = context.highest_worked,
      .bad_versions = context.bad_versions,
  };
  if (auto accepted = package::check_acceptance(*manifest, acceptance); !accepted)
    return fail(accepted.error());

  // The piecewise update from installed versions is not built: every install is a full download.
  const std::string name = package::version_name(manifest->edition, manifest->version);
  FullDownload download(context, *manifest, name);
  auto archive = download.run();
  if (!archive) return fail(archive.error());

  context.progress.report(Phase::installing, 0, 0);
  const fs::path staging = context.paths.versions / fs_ops::random_dir_name(fs_ops::kStagingPrefix);
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec) {
    return fail(Codes::install, "cannot create the staging directory: " + ec.message());
  }
  if (auto unpacked = package::unpack_archive(*archive, staging, *manifest, offer.manifest, offer.signature);
      !unpacked) {
    return fail(unpacked.error());
  }
  if (auto swapped =
          fs_ops::swap_into_place(context.paths.versions, name, staging, context.clock, context.rename);
      !swapped) {
    return fail(swapped.error());
  }
  return manifest;
}

}  // namespace rz::download
