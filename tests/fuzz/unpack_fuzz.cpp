// unpack_archive over arbitrary archive bytes, written to a temporary file, against a manifest built
// from what the ZIP library itself reads out of the same bytes (and accepted by verify_manifest).
//
// Input: one mode byte, then the archive. Mode 0 (mod 4) unpacks against the exact manifest; 1 leaves
// one file out of it, 2 makes one file a byte longer, 3 changes one file's digest. Bits 2-3 of the
// mode byte choose how many bytes at a time the archive grows by when it is unpacked as it arrives.
// Each archive is unpacked twice: whole, and while its file grows (a StreamedUnpack following it,
// then unpack_archive taking over what that wrote).
// Properties:
//  - A changed manifest never unpacks.
//  - An unpack that succeeds leaves exactly the manifest's files, with their sizes and digests, and the
//    two manifest files, and nothing else (no link, no other file, no directory that holds none).
//  - An unpack that fails leaves no staging directory, and the archive where it was.
//  - Both ways give the same answer, failure code included, and so leave the same files.
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/digest.hpp"
#include "base/read_file.hpp"
#include "fs_ops/install_dir.hpp"
#include "fuzz_check.hpp"
#include "package/archive.hpp"
#include "package/manifest.hpp"
#include "package/signature.hpp"
#include "package/streamed_unpack.hpp"

namespace fs = std::filesystem;

namespace {

using rz::package::Manifest;

// Far above what a fuzz input can hold uncompressed, and small enough to keep each run short.
constexpr std::uint64_t kMaxReadBytes = 64u << 20;

const rz::package::SigningKey& key() {
  static const rz::package::SigningKey k = rz::package::SigningKey::generate();
  return k;
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("rz-fuzz-unpack-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(work_dir(), ec);
    });
    return d;
  }();
  return dir;
}

// The entries as the ZIP library reads them: name to content. Empty when it cannot read them all.
std::optional<std::vector<std::pair<std::string, std::string>>> library_entries(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return std::nullopt;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> out;
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    zip_file_t* file = name ? zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0) : nullptr;
    if (!file) {
      ok = false;
      break;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
      if (n < 0 || (total += static_cast<std::uint64_t>(std::max<zip_int64_t>(n, 0))) > kMaxReadBytes) {
        ok = false;
        break;
      }
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    if (zip_fclose(file) != 0) ok = false;
    out.emplace_back(name, std::move(content));
  }
  zip_discard(archive);
  if (!ok) return std::nullopt;
  return out;
}

Manifest manifest_of(const std::vector<std::pair<std::string, std::string>>& entries,
                     std::string_view archive) {
  Manifest m;
  m.v = 1;
  m.product = "quillmoth";
  m.edition = "workspace";
  m.version = "1.0.0";
  m.min_launcher = "1.0.0";
  m.health = {8765, "/health"};
  m.archive = {archive.size(), rz::sha256_hex(archive), 0};
  for (const auto& [name, content] : entries) {
    m.files.push_back({name, content.size(), rz::sha256_digest(content)});
    m.archive.unpacked += content.size();
  }
  std::sort(m.files.begin(), m.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  if (!m.files.empty()) m.entry.file = m.files.front().path;
  return m;
}

// The manifest as the launcher would have it: its bytes, their signature, and the verified record.
struct SignedManifest {
  std::string bytes;
  std::string signature;
  Manifest manifest;
};

std::optional<SignedManifest> signed_manifest(const Manifest& m) {
  std::string bytes = rz::package::manifest_json(m);
  std::string signature = key().sign(rz::package::kPackageSignatureHeader, bytes);
  auto verified = rz::package::verify_manifest(key().public_key(), bytes, signature);
  if (!verified) return std::nullopt;
  return SignedManifest{std::move(bytes), std::move(signature), std::move(*verified)};
}

void check_tree(const fs::path& staging, const SignedManifest& expected) {
  std::map<std::string, const rz::package::FileSpec*> want;
  for (const auto& f : expected.manifest.files) want.emplace(f.path, &f);
  std::size_t files_seen = 0;
  for (auto it = fs::recursive_directory_iterator(staging); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status status = it->symlink_status();
    const std::string relative = it->path().lexically_relative(staging).generic_string();
    if (fs::is_directory(status)) {
      // Every directory holds some manifest file.
      const std::string prefix = relative + "/";
      RZ_FUZZ_CHECK(
          std::any_of(want.begin(), want.end(), [&](const auto& w) { return w.first.starts_with(prefix); }));
      continue;
    }
    RZ_FUZZ_CHECK(fs::is_regular_file(status));
    const auto content = rz::read_whole_file(it->path());
    RZ_FUZZ_CHECK(content);
    ++files_seen;
    if (relative == rz::fs_ops::kManifestFile) {
      RZ_FUZZ_CHECK(*content == expected.bytes);
    } else if (relative == rz::fs_ops::kSignatureFile) {
      RZ_FUZZ_CHECK(*content == expected.signature);
    } else {
      const auto found = want.find(relative);
      RZ_FUZZ_CHECK(found != want.end());
      RZ_FUZZ_CHECK(content->size() == found->second->bytes);
      RZ_FUZZ_CHECK(rz::sha256_digest(*content) == found->second->sha256);
    }
  }
  RZ_FUZZ_CHECK(files_seen == want.size() + 2);
}

// The archive written `growth` bytes at a time, as a download writes it, with a StreamedUnpack
// following the file; then unpack_archive over the finished file, taking over what that wrote.
rz::Status unpack_streamed(const fs::path& archive, const fs::path& staging, std::string_view bytes,
                           const SignedManifest& manifest, std::size_t growth) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);
  { std::ofstream truncate(archive, std::ios::binary | std::ios::trunc); }
  Manifest download_manifest = manifest.manifest;
  download_manifest.archive.bytes = bytes.size();
  auto unpack = rz::package::StreamedUnpack::start(archive, staging, download_manifest);
  RZ_FUZZ_CHECK(unpack.has_value());
  {
    std::ofstream out(archive, std::ios::binary | std::ios::app);
    for (std::size_t at = 0; at < bytes.size(); at += growth) {
      const std::size_t n = std::min(growth, bytes.size() - at);
      out.write(bytes.data() + at, static_cast<std::streamsize>(n));
      out.flush();
      RZ_FUZZ_CHECK(out.good());
      (*unpack)->advance(at + n);
    }
  }
  const rz::package::StreamedFiles files = (*unpack)->finish();
  rz::package::UnpackOptions options;
  options.streamed = &files;
  return rz::package::unpack_archive(archive, staging, manifest.manifest, manifest.bytes, manifest.signature,
                                     options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] % 4;
  const std::string_view archive_bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (archive_bytes.empty()) return 0;

  const auto entries = library_entries(archive_bytes);
  if (!entries || entries->empty()) return 0;
  Manifest m = manifest_of(*entries, archive_bytes);
  if (mode == 1) {
    if (m.files.size() < 2) return 0;
    // Leave out the last file; the entry stays the first.
    m.archive.unpacked -= m.files.back().bytes;
    m.files.pop_back();
  } else if (mode == 2) {
    m.files.back().bytes += 1;
    m.archive.unpacked += 1;
  } else if (mode == 3) {
    m.files.back().sha256[0] ^= 1;
  }
  const auto manifest = signed_manifest(m);
  if (!manifest) return 0;

  const fs::path archive = work_dir() / "package.zip";
  const fs::path staging = work_dir() / "staging";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(archive_bytes.data(), static_cast<std::streamsize>(archive_bytes.size()));
    RZ_FUZZ_CHECK(out.good());
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);

  const rz::Status result =
      rz::package::unpack_archive(archive, staging, manifest->manifest, manifest->bytes, manifest->signature);
  RZ_FUZZ_CHECK(fs::file_size(archive) == archive_bytes.size());
  if (!result) {
    RZ_FUZZ_CHECK(!fs::exists(fs::symlink_status(staging)));
  } else {
    RZ_FUZZ_CHECK(mode == 0);
    check_tree(staging, *manifest);
    fs::remove_all(staging, ec);
  }

  constexpr std::size_t kGrowth[] = {1, 61, 4096, std::size_t{1} << 30};
  const rz::Status streamed =
      unpack_streamed(archive, staging, archive_bytes, *manifest, kGrowth[(data[0] >> 2) & 3]);
  RZ_FUZZ_CHECK(fs::file_size(archive) == archive_bytes.size());
  RZ_FUZZ_CHECK(streamed.has_value() == result.has_value());
  if (!streamed) {
    RZ_FUZZ_CHECK(streamed.error().code == result.error().code);
    RZ_FUZZ_CHECK(!fs::exists(fs::symlink_status(staging)));
    return 0;
  }
  check_tree(staging, *manifest);
  fs::remove_all(staging, ec);
  return 0;
}
