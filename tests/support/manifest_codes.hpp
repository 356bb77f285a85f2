#pragma once
// The failure codes verify_manifest gives for a document whose signature checked out: the manifest's
// own rules, the version rule and the path rules of its file names. The manifest test and the
// manifest fuzz target both hold its answers to this list.
#include <set>
#include <string_view>

#include "package/manifest.hpp"
#include "package/path_rules.hpp"
#include "package/version.hpp"

namespace rz::test {

inline const std::set<std::string_view>& manifest_reader_codes() {
  using namespace rz::package;
  static const std::set<std::string_view> codes = {
      kManifestJson,
      kManifestHeader,
      kManifestEdition,
      kBadVersion,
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
      kReservedName,
      kBadPath,
      kBadPathNfc,
      kBadPathChar,
      kBadPathPart,
      kBadPathTrailing,
      kBadPathDevice,
  };
  return codes;
}

}  // namespace rz::test
