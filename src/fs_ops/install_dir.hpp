#pragma once
// The versions directory: installing a staged version under its final name, the two manifest files
// of a version directory, and the removal of staging and retired directories left behind.
//
// Names inside the versions directory:
//   <version name>        an installed version
//   .new-<12 hex digits>  a staging directory being assembled
//   .old-<12 hex digits>  a retired version, moved aside by a reinstall
// Only directories count; files and symbolic links with such names are ignored by every scan here.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "fs_ops/rename_with_retry.hpp"
#include "vocab/result.hpp"

namespace rz::fs_ops {

inline constexpr std::string_view kStagingPrefix = ".new-";
inline constexpr std::string_view kRetiredPrefix = ".old-";
inline constexpr std::string_view kManifestFile = ".rz-manifest.json";
inline constexpr std::string_view kSignatureFile = ".rz-manifest.sig";

// `prefix` followed by 12 lower-case hex digits from the system's cryptographic generator.
std::string random_dir_name(std::string_view prefix);

// Creates a new staging directory (kStagingPrefix and a random name) in `versions_dir`; "install"
// when it cannot be made.
[[nodiscard]] Result<std::filesystem::path> make_staging_dir(const std::filesystem::path& versions_dir);

// Makes versions/<version_name> hold the staged content: whatever already has that name is first
// moved to a fresh .old- name, then the staging directory is renamed onto the name, both with
// rename_with_retry on `clock` (`rename` is its replaceable rename step), and the versions directory
// is synced so that the renames survive a power cut (the staged content must already be on the disk).
// On failure the staging directory is removed and "install" is returned; a retired directory is not
// moved back. A failing sync after the renames is "install" too, with the version in place.
// `version_name` must be a single path component.
[[nodiscard]] Status swap_into_place(const std::filesystem::path& versions_dir, std::string_view version_name,
                                     const std::filesystem::path& staging_dir, Clock& clock,
                                     const RenameOp& rename = {});

// Writes the manifest bytes to .rz-manifest.json and then the signature text to .rz-manifest.sig in
// `dir`, each replacing any file of that name and flushed to disk; "install" on any error.
[[nodiscard]] Status write_manifest_files(const std::filesystem::path& dir, std::string_view manifest_bytes,
                                          std::string_view signature_text);

// Removes, recursively, every directory directly in `versions_dir` whose name begins with .new- or
// .old-. Files and symbolic links are left alone, and errors are ignored: a leftover that cannot be
// removed now is tried again at the next start.
void remove_leftovers(const std::filesystem::path& versions_dir);

// Recursive removal that ignores errors (a symbolic link is removed, never followed; read-only files
// and folders are made writable first: platform::remove_tree).
void remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace rz::fs_ops
