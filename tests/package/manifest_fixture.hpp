#pragma once
// Signed manifests for tests and benchmarks: a small valid Manifest record, its JSON, and a fixed
// signing key whose public key the tests pass to verify_manifest.
#include <array>
#include <string>

#include "base/digest.hpp"
#include "package/manifest.hpp"
#include "package/signature.hpp"

namespace rz::test {

inline const package::SigningKey& test_signing_key() {
  static const package::SigningKey key =
      package::SigningKey::from_seed(std::array<std::uint8_t, 32>{42, 17, 5});
  return key;
}

inline std::string sign_manifest(std::string_view manifest_bytes) {
  return test_signing_key().sign(package::kPackageSignatureHeader, manifest_bytes);
}

inline package::FileSpec file_spec(std::string path, std::uint64_t bytes) {
  return package::FileSpec{std::move(path), bytes,
                           sha256_digest(std::string("content of ") + std::to_string(bytes))};
}

// Three files, entry "app/main.py", sizes summing to archive.unpacked.
inline package::Manifest sample_manifest() {
  package::Manifest m;
  m.v = 1;
  m.product = "quillmoth";
  m.edition = "workspace";
  m.version = "1.4.2";
  m.min_launcher = "1.0.0";
  m.entry = {"app/main.py", {"--port", "8765"}};
  m.health = {8765, "/health"};
  m.archive = {4096, sha256_hex("archive"), 600};
  m.files = {file_spec("app/main.py", 100), file_spec("app/static/app.js", 200), file_spec("README.md", 300)};
  // Byte order: capital letters sort before small ones.
  std::swap(m.files[0], m.files[2]);
  std::swap(m.files[1], m.files[2]);
  return m;
}

}  // namespace rz::test
