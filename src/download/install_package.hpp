#pragma once
// install_package: from a package offer to an installed version directory. Runs on the caller's
// thread to completion: verify the offer's manifest, check it may be installed, download the archive
// in full (resuming a partial download), check its hash, unpack and prove it into a staging
// directory, and swap that into place under the version name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/build_config.hpp"
#include "base/clock.hpp"
#include "base/data_dir.hpp"
#include "base/log_sink.hpp"
#include "download/piecewise_install.hpp"
#include "download/progress.hpp"
#include "fs_ops/rename_with_retry.hpp"
#include "package/manifest.hpp"
#include "platform/files.hpp"
#include "store/package_files.hpp"
#include "store/service_client.hpp"
#include "vocab/result.hpp"

namespace rz::download {

// Failure codes of the download stage. The archive checks fail with package::kZipSize and
// package::kZipHash, the install steps with fs_ops::kInstallFailed.
inline constexpr std::string_view kDiskSpace = "disk-space";
inline constexpr std::string_view kSpace = "space";
inline constexpr std::string_view kZipTooLarge = "zip-too-large";
inline constexpr std::string_view kDownloadFailed = "download";

// True for an install failure that leaves the installed version usable, shown as a notice beside it:
// package::kLauncherOld, package::kDowngrade and kSpace.
bool is_notice(std::string_view code);

// Limits and constants of the full download.
inline constexpr std::uint64_t kFreeSpaceMargin = 33554432;  // added to the space needed
inline constexpr std::uint64_t kLargestArchive = package::kMaxArchiveBytes;
inline constexpr int kDownloadAttempts = 5;
inline constexpr Millis kFirstRetryDelay{500};
inline constexpr Millis kLargestRetryDelay{8000};
inline constexpr std::size_t kReadChunk = 65536;
// Names in "downloads": the version name with one of these.
inline constexpr std::string_view kArchiveSuffix = ".zip";
inline constexpr std::string_view kPartialSuffix = ".zip.part";

// Free bytes available to this user on the volume holding the path.
using FreeSpaceQuery = std::function<platform::FileResult<std::uint64_t>(const std::filesystem::path&)>;

// What stays the same for every install of a run.
struct InstallSettings {
  // The data directory with its "versions" and "downloads" folders (they exist).
  const DataPaths& paths;
  store::ServiceClient& client;
  const build::PublicKey& package_key;
  std::string_view launcher_version;
  std::string_view expected_edition;
  ProgressSink& progress;
  // Sleeps between download attempts and the waits of the retrying renames.
  Clock& clock;
  // Replaceable for tests; empty means the real one.
  FreeSpaceQuery free_space = {};
  fs_ops::RenameOp rename = {};
  // The edition labels verify_manifest accepts; empty means the build's list.
  std::span<const std::string_view> known_editions = {};
  // Tried before the full download when given (the piecewise update); its failures are only logged.
  PiecewiseInstall* piecewise = nullptr;
  // Where the pipeline writes its log words; none when null.
  LogSink* log = nullptr;
};

// What each install brings: the device secret and, from the launcher state, its highest_worked
// (null when unset) and bad_versions.
struct InstallRequest {
  std::string_view device_secret;
  const package::VersionId* highest_worked = nullptr;
  std::span<const std::string> bad_versions = {};
};

// One install: the run's settings and the call's request.
struct InstallContext {
  const InstallSettings& settings;
  InstallRequest request;
};

// Log words of install_package: the piecewise path installed the version, or it failed and the full
// download follows (the line is this word, ":" and the failure code).
inline constexpr std::string_view kEventPiecewiseInstalled = "piecewise-installed";
inline constexpr std::string_view kEventPiecewiseFallback = "piecewise-fallback";
// The full download unpacked entries while the archive arrived: the line is this word, ":" and the
// count of entries written that way, or ":dropped" when they were thrown away (a failure on the way,
// or the archive started over) and the whole archive was unpacked after the download.
inline constexpr std::string_view kEventUnpackedEarly = "unpacked-early";

// Returns the verified manifest of the version now installed at versions/<edition>-<version>, or the
// first failure. After the manifest checks, `context.settings.piecewise` (when set) may install the version
// from installed files and ranges of the archive, unless "downloads" already holds the finished
// archive with the manifest's digest; when it does not, the full download runs: the codes of verify_manifest
// and of the acceptance checks, then
//   "disk-space"    the free-space query failed
//   "space"         less free space than archive bytes + unpacked bytes + kFreeSpaceMargin
//   "zip-too-large" the archive is larger than kLargestArchive
//   "zip-size"      the body ran past the archive's size (the partial archive is deleted)
//   "download"      kDownloadAttempts failed attempts, or the partial archive could not be opened, written or
//   read "zip-hash"      the downloaded archive's digest is wrong (the partial archive is deleted) "install"
//   renaming the archive, making the staging directory or the final swap failed
// and the codes of unpack_archive. Files in "downloads": <name>.zip.part while downloading (kept for
// a later call to resume), <name>.zip once its hash matched (kept, and reused by later calls).
[[nodiscard]] Result<package::Manifest> install_package(const InstallContext& context,
                                                        const store::PackageOffer& offer);

}  // namespace rz::download
