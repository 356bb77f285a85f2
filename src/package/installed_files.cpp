#include "package/installed_files.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/hex.hpp"
#include "base/read_file.hpp"
#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/path_rules.hpp"
#include "package/tree_listing.hpp"
#include "package/version.hpp"
#include "platform/cpu.hpp"
#include "platform/folder_status.hpp"
#include "platform/link_status.hpp"

namespace rz::package {
namespace {

// Hashing is bound by memory and disk bandwidth well before the processor count of a large machine.
constexpr unsigned kMaxHashThreads = 8;
// The quick form splits the work only when each thread gets at least this many files to examine.
constexpr std::size_t kQuickFilesPerThread = 4096;

tl::unexpected<Failure> damaged(std::string detail) { return fail(kInstalledFiles, std::move(detail)); }

bool is_real(const std::filesystem::path& path, platform::LinkKind kind) {
  const auto status = platform::link_status(path);
  return status && status->kind == kind;
}

// The signature, a regular file in the directory's root.
std::optional<std::string> read_root_file(const std::filesystem::path& dir, std::string_view name) {
  const std::filesystem::path path = dir / path_from_utf8(name);
  if (!is_real(path, platform::LinkKind::kRegular)) return std::nullopt;
  return read_whole_file(path);
}

// The manifest, the same way, read for a parser that reads it in place, with the signed header in
// front of it so that the signature is checked where the bytes lie.
std::optional<PaddedText> read_root_padded(const std::filesystem::path& dir, std::string_view name) {
  const std::filesystem::path path = dir / path_from_utf8(name);
  if (!is_real(path, platform::LinkKind::kRegular)) return std::nullopt;
  return read_padded_file(path, kPackageSignatureHeader);
}

// What `relative` is. The tree's listing answers only where what it saw passes (`passes`); a path it
// did not see, or saw failing, is asked of the folder, so that the folder alone can fail it.
template <class Passes>
std::optional<platform::LinkStatus> status_of(const platform::FolderStatus& dir, const TreeListing* seen,
                                              const std::string& relative, Passes passes) {
  if (seen != nullptr) {
    if (auto status = seen->find(relative); status && passes(status)) return status;
  }
  return dir.link_status(relative);
}

// Every folder above a listed file is a real directory: a linked folder would let a listed path
// reach a file outside the version directory. Each folder is examined once: a path's folders that
// the previous path has too (its leading whole components in common) were examined with that one,
// and in a sorted list, as a verified manifest's is, a folder's paths all follow one another.
std::optional<std::string> first_linked_folder(const platform::FolderStatus& dir, const TreeListing* seen,
                                               const Manifest& manifest) {
  std::string folder_text;
  std::string_view previous;
  for (const FileSpec& file : manifest.files) {
    const std::string_view path = file.path;
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(path.begin(), path.end(), previous.begin(), previous.end()).first - path.begin());
    previous = path;
    // A folder ends at a '/'; it is the previous path's too when the bytes up to and with that '/'
    // are common.
    for (std::size_t slash = path.find('/', common); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      folder_text.assign(path.substr(0, slash));
      const auto is_folder = [](const std::optional<platform::LinkStatus>& status) {
        return status && status->kind == platform::LinkKind::kDirectory;
      };
      if (!is_folder(status_of(dir, seen, folder_text, is_folder))) return folder_text + ": not a directory";
    }
  }
  return std::nullopt;
}

// What is wrong with one listed file, or empty when it matches.
// Each file is examined relative to the open version directory (`folder`).
std::optional<std::string> status_finding(const FileSpec& file,
                                          const std::optional<platform::LinkStatus>& status) {
  if (!status) return file.path + ": missing";
  if (status->kind != platform::LinkKind::kRegular) return file.path + ": not a regular file";
  if (status->bytes != file.bytes) return file.path + ": size";
  return std::nullopt;
}

std::optional<std::string> file_finding(const std::filesystem::path& dir,
                                        const platform::FolderStatus& folder, const TreeListing* seen,
                                        const FileSpec& file, bool deep) {
  const auto matches = [&](const std::optional<platform::LinkStatus>& status) {
    return !status_finding(file, status);
  };
  if (auto finding = status_finding(file, status_of(folder, seen, file.path, matches))) return finding;
  if (!deep) return std::nullopt;
  const auto digest = sha256_file(dir / path_from_utf8(file.path));
  if (!digest) return file.path + ": unreadable";
  if (digest->bytes != file.bytes) return file.path + ": size";
  if (digest->sha256 != hex(file.sha256)) return file.path + ": sha256";
  return std::nullopt;
}

unsigned thread_count(const InstalledFilesOptions& options, std::size_t files) {
  unsigned wanted = options.hash_threads;
  if (wanted == 0) wanted = std::clamp(platform::usable_cpu_count(), 1U, kMaxHashThreads);
  if (options.depth == FileCheckDepth::kQuick) {
    wanted = std::min<std::size_t>(wanted, std::max<std::size_t>(1, files / kQuickFilesPerThread));
  }
  return static_cast<unsigned>(std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(files, 1)));
}

// Examines every listed file with a few threads; the finding of the earliest file in manifest order
// is the result.
std::optional<std::string> first_file_finding(const std::filesystem::path& dir,
                                              const platform::FolderStatus& folder, const TreeListing* seen,
                                              const Manifest& manifest,
                                              const InstalledFilesOptions& options) {
  const bool deep = options.depth == FileCheckDepth::kDeep;
  const std::size_t count = manifest.files.size();
  // Largest first, so that a big file does not start last and leave the other threads idle.
  std::vector<std::size_t> order;
  if (deep) {
    order.resize(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return manifest.files[a].bytes > manifest.files[b].bytes;
    });
  }
  // The quick form takes files in runs of manifest order: one file is a single system call, too
  // little work for the threads to meet on the shared counter each time.
  const std::size_t run = deep ? 1 : 64;

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_bad{std::numeric_limits<std::size_t>::max()};
  std::mutex mutex;
  std::optional<std::string> finding;
  auto work = [&] {
    run_thread_body(
        [&] {
          for (std::size_t begin = next.fetch_add(run); begin < count; begin = next.fetch_add(run)) {
            const std::size_t end = std::min(count, begin + run);
            for (std::size_t slot = begin; slot < end; ++slot) {
              const std::size_t index = deep ? order[slot] : slot;
              if (index > first_bad.load(std::memory_order_relaxed)) continue;
              if (auto found = file_finding(dir, folder, seen, manifest.files[index], deep)) {
                std::lock_guard lock(mutex);
                if (index < first_bad.load()) {
                  first_bad = index;
                  finding = std::move(found);
                }
              }
            }
          }
        },
        [&] {
          // A thread that cannot go on (no memory) counts as a finding, never as a pass.
          std::lock_guard lock(mutex);
          first_bad = 0;
          finding = "check interrupted";
          next = count;
        });
  };

  const unsigned threads = thread_count(options, count);
  std::vector<std::thread> helpers;
  try {
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked for: the others share the work.
  }
  work();
  for (auto& helper : helpers) helper.join();
  return finding;
}

}  // namespace

Result<Manifest> check_installed_files(const std::filesystem::path& version_dir,
                                       const build::PublicKey& public_key, InstalledFilesOptions options) {
  const std::filesystem::path dir = version_dir.has_filename() ? version_dir : version_dir.parent_path();
  if (!is_real(dir, platform::LinkKind::kDirectory)) return damaged("version directory missing");

  // Every listed path is examined relative to the directory held open.
  const auto folder = platform::FolderStatus::open(dir);
  // The quick form's stats cost more than the manifest's verification: the tree is listed on other
  // threads meanwhile, beside the one that verifies and the one that checks the signature. Nothing
  // the listing sees counts before the manifest has been verified. Where a listing tells no sizes,
  // it only pays with a processor to spare for it: with two, the stats after the verification
  // share both better. Where it tells them, it replaces a system call a file and always pays.
  std::optional<TreeListing> listing;
  const unsigned cpus = platform::usable_cpu_count();
  if (folder && options.depth == FileCheckDepth::kQuick && options.list_tree &&
      (cpus >= 3 || platform::listing_tells_sizes())) {
    // A tree far larger than any manifest may list is not worth listing.
    listing.emplace(*folder, std::min(cpus > 2 ? cpus - 2 : 1U, kMaxHashThreads), 2 * kMaxManifestFiles);
  }

  auto manifest_bytes = read_root_padded(dir, fs_ops::kManifestFile);
  const auto signature = read_root_file(dir, fs_ops::kSignatureFile);
  if (!manifest_bytes || !signature) return damaged("manifest or signature missing");
  // An installed manifest is trusted only while its signature still verifies.
  auto manifest = verify_manifest(public_key, *manifest_bytes, *signature);
  if (!manifest) return damaged("manifest: " + manifest.error().code);
  manifest_bytes.reset();  // the records are what the checks below need

  if (path_from_utf8(VersionId{manifest->edition, manifest->version}.name()) != dir.filename()) {
    return damaged("manifest names " + VersionId{manifest->edition, manifest->version}.name());
  }
  if (!folder) return damaged("version directory missing");
  const TreeListing* seen = nullptr;
  if (listing) {
    listing->wait();
    seen = &*listing;
  }
  if (auto linked = first_linked_folder(*folder, seen, *manifest)) return damaged(std::move(*linked));
  if (auto finding = first_file_finding(dir, *folder, seen, *manifest, options))
    return damaged(std::move(*finding));
  return manifest;
}

}  // namespace rz::package
