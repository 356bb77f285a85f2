#pragma once
// The package manifest: the signed JSON document that lists a package's files, its archive, the
// program to start and its health address. Nothing of a package is used before verify_manifest has
// accepted the manifest bytes together with their detached signature; every later check (archive,
// unpack, installed files) compares against the Manifest it returns.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/build_config.hpp"
#include "base/digest.hpp"
#include "base/padded_text.hpp"
#include "package/version.hpp"
#include "vocab/result.hpp"

namespace rz::package {

// Failure codes of the manifest checks.
inline constexpr std::string_view kManifestSize = "manifest-size";
inline constexpr std::string_view kManifestJson = "manifest-json";
inline constexpr std::string_view kManifestHeader = "manifest-header";
inline constexpr std::string_view kManifestEdition = "manifest-edition";
inline constexpr std::string_view kManifestHealth = "manifest-health";
inline constexpr std::string_view kManifestArchive = "manifest-archive";
inline constexpr std::string_view kManifestUnpacked = "manifest-unpacked";
inline constexpr std::string_view kManifestFileCount = "manifest-file-count";
inline constexpr std::string_view kManifestFileSha = "manifest-file-sha";
inline constexpr std::string_view kManifestUnsorted = "manifest-unsorted";
inline constexpr std::string_view kManifestCaseCollision = "manifest-case-collision";
inline constexpr std::string_view kManifestUnpackedOverflow = "manifest-unpacked-overflow";
inline constexpr std::string_view kManifestPathIsDir = "manifest-path-is-dir";
inline constexpr std::string_view kManifestUnpackedMismatch = "manifest-unpacked-mismatch";
inline constexpr std::string_view kManifestEntryMissing = "manifest-entry-missing";
// Failure codes of the acceptance checks (kBadVersion, from version.hpp, too).
inline constexpr std::string_view kEditionMismatch = "edition-mismatch";
inline constexpr std::string_view kLauncherOld = "launcher-old";
inline constexpr std::string_view kDowngrade = "downgrade";

// What the runner starts: `file` is the `path` of one entry of Manifest::files.
struct EntrySpec {
  std::string file;
  std::vector<std::string> args;
};

// Where the started program answers health probes: http://127.0.0.1:<port><path>.
struct HealthSpec {
  std::uint16_t port = 0;  // never 0 in a verified manifest
  std::string path;        // begins with "/"
};

// The zip archive that carries the files.
struct ArchiveSpec {
  std::uint64_t bytes = 0;     // 1 to 2147483648
  std::string sha256;          // 64 lower-case hex digits
  std::uint64_t unpacked = 0;  // sum of FileSpec::bytes, at most 6442450944
};

// One file of the package. `path` obeys check_package_path; the list is in strictly ascending byte
// order and no two paths are equal after full lower-case folding.
struct FileSpec {
  std::string path;
  std::uint64_t bytes = 0;
  Sha256Digest sha256{};  // in the JSON: 64 lower-case hex digits
};

// JSON member names: v, product, edition, version, minLauncher, entry, health, archive, files.
struct Manifest {
  std::uint32_t v = 0;  // 1
  std::string product;  // "quillmoth"
  std::string edition;
  std::string version;       // a version text (version.hpp)
  std::string min_launcher;  // JSON "minLauncher"
  EntrySpec entry;
  HealthSpec health;
  ArchiveSpec archive;
  std::vector<FileSpec> files;
};

// The manifest's files by path (the views and pointers are into `manifest`, which must outlive the
// map), for the unpacks that take each listed file once.
std::unordered_map<std::string_view, const FileSpec*> files_by_path(const Manifest& manifest);

// The 14 bytes that precede the manifest bytes in the signed message.
inline constexpr std::string_view kPackageSignatureHeader = "rz-package-v1\n";

// Limits of a manifest.
inline constexpr std::uint64_t kMaxManifestBytes = 16777216;
inline constexpr std::uint64_t kMaxArchiveBytes = 2147483648;
inline constexpr std::uint64_t kMaxUnpackedBytes = 6442450944;
inline constexpr std::size_t kMaxManifestFiles = 50000;

// Verifies the manifest bytes exactly as delivered against the signature text, then reads and checks
// them, in this order (the first failure is the result):
//   "manifest-size", the signature codes of verify_signature ("bad-pubkey", "bad-sig-b64",
//   "bad-sig-len", "bad-signature"), "manifest-json", "manifest-header", "manifest-edition",
//   "bad-version", "manifest-health", "manifest-archive", "manifest-unpacked", "manifest-file-count",
//   then per file in order the path-rule codes, "manifest-file-sha", "manifest-unsorted",
//   "manifest-case-collision", "manifest-unpacked-overflow", and at the end "manifest-path-is-dir",
//   "manifest-unpacked-mismatch", "manifest-entry-missing".
// `known_editions` are the edition labels the launcher accepts (the build's list by default). The
// failure's detail names the offending path or key where there is one. Pure: no state, no I/O.
[[nodiscard]] Result<Manifest> verify_manifest(const build::PublicKey& public_key,
                                               std::string_view manifest_bytes,
                                               std::string_view signature_text,
                                               std::span<const std::string_view> known_editions);
[[nodiscard]] Result<Manifest> verify_manifest(const build::PublicKey& public_key,
                                               std::string_view manifest_bytes,
                                               std::string_view signature_text);
// The same over bytes with room after them, which the parser reads in place (read_padded_file).
// Read with kPackageSignatureHeader as their front, they are also verified in place.
[[nodiscard]] Result<Manifest> verify_manifest(const build::PublicKey& public_key,
                                               const PaddedText& manifest_bytes,
                                               std::string_view signature_text,
                                               std::span<const std::string_view> known_editions);
[[nodiscard]] Result<Manifest> verify_manifest(const build::PublicKey& public_key,
                                               const PaddedText& manifest_bytes,
                                               std::string_view signature_text);

// The manifest as compact JSON with its members in a fixed order (v, product, edition, version,
// minLauncher, entry, health, archive, files; nested members in the order of the records above), so
// the same record always gives the same bytes. Used by the package tool; the launcher never rewrites
// a manifest it received.
std::string manifest_json(const Manifest& manifest);

// What the pipeline checks a verified manifest against before it downloads anything.
struct AcceptanceInput {
  std::string_view expected_edition;  // the edition the controller asks for
  std::string_view offer_edition;     // the offer's own edition and version
  std::string_view offer_version;
  std::string_view launcher_version;               // the launcher's own version text
  const VersionId* highest_worked = nullptr;       // the state's highest_worked, or null
  std::span<const std::string> bad_versions = {};  // the state's bad_versions (version names)
};

// The acceptance checks, in this order: "edition-mismatch" (manifest edition differs from the
// expected or the offer's edition, or its version from the offer's), "launcher-old" (launcher
// version below minLauncher; "bad-version" if either fails to parse), "downgrade" (below
// highest_worked of the same edition, or either of those two versions unparsable; equal passes,
// another edition never counts), "bad-version" (the version name is listed in bad_versions).
[[nodiscard]] Status check_acceptance(const Manifest& manifest, const AcceptanceInput& input);

}  // namespace rz::package
