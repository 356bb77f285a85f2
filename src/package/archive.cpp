#include "package/archive.hpp"

#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/digest.hpp"
#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/path_rules.hpp"
#include "package/zip_reader.hpp"

namespace fs = std::filesystem;

namespace rz::package {
namespace {

constexpr std::uint32_t kUnixLinkBits = 0xA000;

bool is_directory_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Copies one entry into `target`, hashing on the same pass. The caller removes the staging
// directory on failure.
Status extract_entry(const ZipReader& reader, std::uint64_t index, const std::string& name,
                     const FileSpec& spec, const fs::path& target, std::vector<std::uint8_t>& buffer) {
  auto stream = reader.open_entry(index);
  if (!stream) return fail(kUnpack, name + ": " + stream.error().detail);

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(kUnpack, name + ": " + ec.message());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return fail(kUnpack, name + ": cannot create the file");

  Sha256 sha;
  std::uint64_t count = 0;
  for (;;) {
    auto n = stream->read(buffer);
    if (!n) return fail(kUnpack, name + ": " + n.error().detail);
    if (*n == 0) break;
    count = saturating_add(count, *n);
    if (count > spec.bytes) return fail(kZipEntryOverflow, name);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(*n));
    if (!out) return fail(kUnpack, name + ": write error");
    sha.update(buffer.data(), *n);
  }
  if (count != spec.bytes) return fail(kZipEntrySize, name);
  if (sha.finish_hex() != spec.sha256) return fail(kZipEntryHash, name);
  out.close();
  if (!out) return fail(kUnpack, name + ": write error");
  return {};
}

Status unpack_into(const fs::path& archive, const fs::path& staging_dir, const Manifest& manifest,
                   std::string_view manifest_bytes, std::string_view signature_text) {
  auto reader = ZipReader::open(archive);
  if (!reader) return fail(kUnpack, reader.error().detail);

  std::unordered_map<std::string_view, const FileSpec*> expected;
  expected.reserve(manifest.files.size());
  for (const FileSpec& file : manifest.files) expected.emplace(file.path, &file);

  const std::uint64_t entries = reader->entry_count();
  if (entries != manifest.files.size()) {
    return fail(kZipExtraOrMissing,
                std::to_string(entries) + " entries for " + std::to_string(manifest.files.size()) + " files");
  }

  std::vector<std::uint8_t> buffer(kUnpackChunk);
  for (std::uint64_t index = 0; index < entries; ++index) {
    auto info = reader->entry(index);
    if (!info) return fail(kUnpack, info.error().detail);
    const std::string& name = info->name;
    if (info->encrypted) return fail(kUnpack, name + ": encrypted");
    if (is_directory_name(name)) return fail(kZipBadEntry, name);
    if (info->unix_mode && (*info->unix_mode & kUnixLinkBits) == kUnixLinkBits)
      return fail(kZipBadEntry, name);
    if (info->method != kZipMethodStored && info->method != kZipMethodDeflate) {
      return fail(kZipBadCompression, name);
    }
    if (auto rule = check_package_path(name); !rule) return fail(rule.error().code, name);
    const auto found = expected.find(name);
    if (found == expected.end()) return fail(kZipUnexpectedFile, name);
    const FileSpec& spec = *found->second;
    expected.erase(found);
    if (auto copied = extract_entry(*reader, index, name, spec, staging_dir / path_from_utf8(name), buffer);
        !copied) {
      return copied;
    }
  }
  if (!expected.empty()) return fail(kZipMissingFile, std::string(expected.begin()->first));

  return fs_ops::write_manifest_files(staging_dir, manifest_bytes, signature_text);
}

}  // namespace

Status unpack_archive(const fs::path& archive, const fs::path& staging_dir, const Manifest& manifest,
                      std::string_view manifest_bytes, std::string_view signature_text) {
  Status result = unpack_into(archive, staging_dir, manifest, manifest_bytes, signature_text);
  if (!result) fs_ops::remove_tree(staging_dir);
  return result;
}

}  // namespace rz::package
