#pragma once
// The installed-files check: is a version directory still exactly what its signed manifest lists?
//
// The directory's ".rz-manifest.json" is trusted only when it verifies against ".rz-manifest.sig"
// with the package key (verify_manifest); its edition and version must name the directory
// ("edition-version"); every listed file must then be a regular file, reached without any symbolic
// link, of the listed size. The deep form also compares every file's SHA-256, hashing several files
// at once. Files that the manifest does not list are ignored.
#include <filesystem>

#include "base/build_config.hpp"
#include "package/manifest.hpp"
#include "vocab/result.hpp"

namespace rz::package {

// The only failure code; the detail names the first finding (a manifest code, or the file's path
// and what is wrong with it).
inline constexpr std::string_view kInstalledFiles = "installed-files";

enum class FileCheckDepth { kQuick, kDeep };

struct InstalledFilesOptions {
  FileCheckDepth depth = FileCheckDepth::kQuick;
  // Threads that hash files in the deep form; 0 picks from the processor count.
  unsigned hash_threads = 0;
  // The quick form lists the whole directory on other threads while the manifest is read and
  // verified, so that examining the files afterwards is mostly lookups (where the process may use
  // two processors or more). False examines each listed file by its path alone; the answer is the
  // same either way.
  bool list_tree = true;
};

// Checks `version_dir` and returns its verified manifest (what the runner starts). Fails with
// kInstalledFiles.
[[nodiscard]] Result<Manifest> check_installed_files(const std::filesystem::path& version_dir,
                                                     const build::PublicKey& public_key,
                                                     InstalledFilesOptions options = {});

}  // namespace rz::package
