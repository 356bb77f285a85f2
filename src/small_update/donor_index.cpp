/*
 * Builds a lookup from file content to the places where installed versions claim to hold it. The
 * scan trusts a directory's list after its manifest verifies with the package key, and records
 * each listed file under its digest and size without opening the file. The lookup then checks the
 * disk again, because a file may have been removed, resized or replaced by a link since it was
 * listed.
 */
#include "small_update/donor_index.hpp"

#include <system_error>

#include "base/hex.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/manifest.hpp"
#include "package/path_rules.hpp"
#include "platform/link_status.hpp"

namespace fs = std::filesystem;

namespace rz::small_update {
namespace {

// The digest in hex, a colon and the decimal size, so equal digests with different sizes get
// separate entries.
std::string content_key(const Sha256Digest& sha256, std::uint64_t bytes) {
  return hex(sha256) + ":" + std::to_string(bytes);
}

// A path whose status cannot be read counts as not being of the wanted kind.
bool is_kind(const fs::path& path, platform::LinkKind kind) {
  const auto status = platform::link_status(path);
  return status && status->kind == kind;
}

std::optional<std::string> read_root_file(const fs::path& dir, std::string_view name) {
  const fs::path path = dir / path_from_utf8(name);
  if (!is_kind(path, platform::LinkKind::kRegular)) return std::nullopt;
  return read_whole_file(path);
}

// Every folder between the version directory and the file is a real directory, so that a linked
// folder cannot lend a file from elsewhere.
bool folders_are_real(const fs::path& dir, std::string_view path) {
  // For "a/b/c.txt" this checks "a" and then "a/b"; the last component is left to the caller.
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (!is_kind(dir / path_from_utf8(path.substr(0, slash)), platform::LinkKind::kDirectory)) return false;
  }
  return true;
}

}  // namespace

DonorIndex DonorIndex::scan(const fs::path& versions_dir, const build::PublicKey& package_key,
                            std::span<const std::string_view> known_editions) {
  DonorIndex index;
  // ec covers the opening of the listing; a failure while the loop advances throws instead, and
  // PiecewiseUpdate::install catches it.
  std::error_code ec;
  fs::directory_iterator it(versions_dir, ec);
  if (ec) return index;
  for (const fs::directory_entry& entry : it) {
    const fs::path& dir = entry.path();
    const std::string name = dir.filename().string();
    if (name.starts_with(fs_ops::kStagingPrefix) || name.starts_with(fs_ops::kRetiredPrefix)) continue;
    if (!is_kind(dir, platform::LinkKind::kDirectory)) continue;
    const auto manifest_bytes = read_root_file(dir, fs_ops::kManifestFile);
    const auto signature = read_root_file(dir, fs_ops::kSignatureFile);
    if (!manifest_bytes || !signature) continue;
    auto manifest = known_editions.empty()
                        ? package::verify_manifest(package_key, *manifest_bytes, *signature)
                        : package::verify_manifest(package_key, *manifest_bytes, *signature, known_editions);
    if (!manifest) continue;
    bool lent = false;
    for (package::FileSpec& file : manifest->files) {
      // A path that breaks the package rules is passed over, while the rest of that manifest still
      // lends its files.
      if (!package::check_package_path(file.path)) continue;
      index.by_content_[content_key(file.sha256, file.bytes)].push_back({dir, std::move(file.path)});
      lent = true;
    }
    // A directory counts once however many files it lends, and not at all when it lends none.
    if (lent) ++index.donors_;
  }
  return index;
}

fs::path DonorIndex::find(const Sha256Digest& sha256, std::uint64_t bytes) const {
  const auto found = by_content_.find(content_key(sha256, bytes));
  if (found == by_content_.end()) return {};
  // Several versions may list the same content, so a stale candidate leads on to the next one.
  for (const Candidate& c : found->second) {
    fs::path path = c.dir / path_from_utf8(c.path);
    const auto status = platform::link_status(path);
    if (!status || status->kind != platform::LinkKind::kRegular || status->bytes != bytes) continue;
    if (!folders_are_real(c.dir, c.path)) continue;
    return path;
  }
  return {};
}

}  // namespace rz::small_update
