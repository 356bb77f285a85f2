#include "fs_ops/install_dir.hpp"

#include <system_error>
#include <vector>

#include "base/random_hex.hpp"
#include "base/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace rz::fs_ops {

std::string random_dir_name(std::string_view prefix) { return std::string(prefix) + random_hex(6); }

Result<fs::path> make_staging_dir(const fs::path& versions_dir) {
  fs::path staging = versions_dir / random_dir_name(kStagingPrefix);
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec)
    return fail(kInstallFailed, "cannot create the staging directory: " + ec.message());
  return staging;
}

void remove_tree(const fs::path& path) noexcept { (void)platform::remove_tree(path); }

Status swap_into_place(const fs::path& versions_dir, std::string_view version_name,
                       const fs::path& staging_dir, Clock& clock, const RenameOp& rename) {
  const fs::path name = path_from_utf8(version_name);
  if (version_name.empty() || name.has_parent_path() || !name.has_filename() || name == "." || name == "..") {
    remove_tree(staging_dir);
    return fail(kInstallFailed, "version name is not one path component");
  }
  const fs::path target = versions_dir / name;
  std::error_code ec;
  // Anything under the name counts, a dangling symbolic link included.
  const bool occupied = fs::exists(fs::symlink_status(target, ec));
  if (occupied) {
    const fs::path retired = versions_dir / random_dir_name(kRetiredPrefix);
    if (auto moved = rename_with_retry(target, retired, clock, rename); !moved) {
      remove_tree(staging_dir);
      return moved;
    }
  }
  if (auto moved = rename_with_retry(staging_dir, target, clock, rename); !moved) {
    remove_tree(staging_dir);
    return moved;
  }
  // The renames are on the disk before the caller records the version as installed.
  if (auto synced = platform::sync_directory(versions_dir); !synced) {
    return platform::fail_file(kInstallFailed, "versions directory sync", synced.error());
  }
  return {};
}

Status write_manifest_files(const fs::path& dir, std::string_view manifest_bytes,
                            std::string_view signature_text) {
  if (auto written = platform::write_file_private(dir / kManifestFile, manifest_bytes); !written) {
    return platform::fail_file(kInstallFailed, "manifest file", written.error());
  }
  if (auto written = platform::write_file_private(dir / kSignatureFile, signature_text); !written) {
    return platform::fail_file(kInstallFailed, "signature file", written.error());
  }
  return {};
}

void remove_leftovers(const fs::path& versions_dir) {
  std::vector<fs::path> doomed;
  std::error_code ec;
  fs::directory_iterator it(versions_dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
    if (!text.starts_with(kStagingPrefix) && !text.starts_with(kRetiredPrefix)) continue;
    std::error_code kind_ec;
    // symlink_status: a link named like a leftover is neither followed nor removed.
    if (it->symlink_status(kind_ec).type() != fs::file_type::directory || kind_ec) continue;
    doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) remove_tree(path);
}

}  // namespace rz::fs_ops
