#include "package/integrity_failure.hpp"

#include <algorithm>
#include <array>

#include "package/archive.hpp"
#include "package/manifest.hpp"
#include "package/signature.hpp"

namespace rz::package {

bool is_integrity_failure(std::string_view code) {
  static constexpr std::array<std::string_view, 20> kCodes = {
      kBadSignature,
      kManifestSize,
      kManifestJson,
      kManifestHeader,
      kManifestEdition,
      kManifestHealth,
      kManifestArchive,
      kManifestUnpacked,
      kManifestFileCount,
      kManifestFileSha,
      kManifestUnsorted,
      kManifestCaseCollision,
      kManifestUnpackedOverflow,
      kManifestPathIsDir,
      kManifestUnpackedMismatch,
      kManifestEntryMissing,
      kZipHash,
      kZipEntryHash,
      kZipExtraOrMissing,
      kZipUnexpectedFile,
  };
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

}  // namespace rz::package
