/*
 * Sorts failure codes into integrity failures and all others by looking each up in one fixed list,
 * keeping no state.
 */
#include "package/integrity_failure.hpp"

#include <algorithm>
#include <iterator>

#include "package/archive.hpp"
#include "package/manifest.hpp"
#include "package/signature.hpp"

namespace rz::package {

bool is_integrity_failure(std::string_view code) {
  // A code left out of this list silently counts as no integrity failure, so a new manifest code
  // has to be added here too.
  static constexpr std::string_view kCodes[] = {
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
  // Whole strings are compared: "zip-hash" is found, while "zip-size" or an empty code gives
  // false.
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

}  // namespace rz::package
