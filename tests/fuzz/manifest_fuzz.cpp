// verify_manifest over arbitrary manifest bytes, signed in the harness so that the input reaches the
// JSON and rule checks rather than stopping at the signature.
//
// Input: one mode byte, then the manifest bytes. An even mode byte signs them with the harness's key;
// an odd one takes the text before the first LF as the signature text instead.
// Properties:
//  - A failure carries one of verify_manifest's codes.
//  - The bytes read in place from a padded copy give the same answer as the plain bytes.
//  - An accepted manifest obeys the rules a verified record promises, verifies the same way again,
//    is refused under another key, and its canonical JSON verifies to the same record.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "package/manifest.hpp"
#include "package/path_rules.hpp"
#include "package/signature.hpp"
#include "package/version.hpp"
#include "support/manifest_codes.hpp"

namespace {

using rz::package::kPackageSignatureHeader;
using rz::package::Manifest;
using rz::package::SigningKey;

const SigningKey& key() {
  static const SigningKey k = SigningKey::generate();
  return k;
}

const SigningKey& other_key() {
  static const SigningKey k = SigningKey::generate();
  return k;
}

// The reader's codes, and before them the size limit and the signature's codes.
const std::set<std::string_view>& known_codes() {
  using namespace rz::package;
  static const std::set<std::string_view> codes = [] {
    std::set<std::string_view> all = rz::test::manifest_reader_codes();
    all.insert({kManifestSize, kBadPubkey, kBadSigB64, kBadSigLen, kBadSignature});
    return all;
  }();
  return codes;
}

bool lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void check_record(const Manifest& m) {
  RZ_FUZZ_CHECK(m.v == 1);
  RZ_FUZZ_CHECK(m.health.port != 0 && m.health.path.starts_with("/"));
  RZ_FUZZ_CHECK(m.archive.bytes >= 1 && m.archive.bytes <= rz::package::kMaxArchiveBytes);
  RZ_FUZZ_CHECK(lower_hex64(m.archive.sha256));
  RZ_FUZZ_CHECK(m.archive.unpacked <= rz::package::kMaxUnpackedBytes);
  RZ_FUZZ_CHECK(!m.files.empty() && m.files.size() <= rz::package::kMaxManifestFiles);
  std::uint64_t sum = 0;
  bool entry_listed = false;
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const auto& f = m.files[i];
    RZ_FUZZ_CHECK(rz::package::check_package_path(f.path));
    if (i > 0) RZ_FUZZ_CHECK(m.files[i - 1].path < f.path);  // std::string compares bytes unsigned
    RZ_FUZZ_CHECK(sum + f.bytes >= sum);
    sum += f.bytes;
    if (f.path == m.entry.file) entry_listed = true;
  }
  RZ_FUZZ_CHECK(sum == m.archive.unpacked);
  RZ_FUZZ_CHECK(entry_listed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool harness_signs = (data[0] & 1) == 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string signature;
  if (harness_signs) {
    signature = key().sign(kPackageSignatureHeader, bytes);
  } else {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) return 0;
    signature = std::string(bytes.substr(0, lf));
    bytes.remove_prefix(lf + 1);
  }

  const auto result = rz::package::verify_manifest(key().public_key(), bytes, signature);
  // Read in place, and in place with the signed header in front (the signature checked in place
  // too), the answer is the same.
  const rz::PaddedText copies[] = {rz::PaddedText(bytes), rz::PaddedText(bytes, kPackageSignatureHeader)};
  for (const rz::PaddedText& padded : copies) {
    const auto in_place = rz::package::verify_manifest(key().public_key(), padded, signature);
    RZ_FUZZ_CHECK(result.has_value() == in_place.has_value());
    RZ_FUZZ_CHECK(result ? rz::package::manifest_json(*result) == rz::package::manifest_json(*in_place)
                         : result.error().code == in_place.error().code &&
                               result.error().detail == in_place.error().detail);
  }
  if (!result) {
    RZ_FUZZ_CHECK(known_codes().count(result.error().code) == 1);
    return 0;
  }
  RZ_FUZZ_CHECK(bytes.size() <= rz::package::kMaxManifestBytes);
  check_record(*result);
  const std::string canonical = rz::package::manifest_json(*result);

  const auto again = rz::package::verify_manifest(key().public_key(), bytes, signature);
  RZ_FUZZ_CHECK(again && rz::package::manifest_json(*again) == canonical);

  const auto foreign = rz::package::verify_manifest(other_key().public_key(), bytes, signature);
  RZ_FUZZ_CHECK(!foreign && foreign.error().code == rz::package::kBadSignature);

  const auto reread = rz::package::verify_manifest(key().public_key(), canonical,
                                                   key().sign(kPackageSignatureHeader, canonical));
  RZ_FUZZ_CHECK(reread && rz::package::manifest_json(*reread) == canonical);
  return 0;
}
