#pragma once
// Which of the package's failure codes mean that a package failed its integrity checks: its
// signature, its manifest's own rules, or the archive's files against the manifest. The launcher
// tells the service of such a package.
#include <string_view>

namespace rz::package {

// True for "bad-signature", every "manifest-" code of manifest.hpp, "zip-hash", "zip-entry-hash",
// "zip-extra-or-missing" and "zip-unexpected-file"; false for every other code (a path rule, a
// version or edition refused, a damaged download that never matched, a failure of the disk).
bool is_integrity_failure(std::string_view code);

}  // namespace rz::package
