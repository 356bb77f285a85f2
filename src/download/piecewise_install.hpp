#pragma once
// The seam through which install_package tries to build a version from files already installed
// plus ranges of the remote archive before it downloads the whole archive. The pipeline knows only
// this interface; the piecewise update (a layer above this one) implements it, and whoever builds
// the pipeline's context passes it in. Without one, every install is a full download.
#include "package/manifest.hpp"
#include "store/package_files.hpp"
#include "vocab/result.hpp"

namespace rz::download {

struct InstallContext;

enum class PiecewiseOutcome {
  kInstalled,  // versions/<edition>-<version> holds the new version, swapped in as a full install does
  kNotTried,   // nothing to build from (no donor, no reusable file) or too little free space
};

class PiecewiseInstall {
 public:
  virtual ~PiecewiseInstall() = default;
  // Called with the verified and accepted manifest of `offer`, on the pipeline's thread. A failure
  // leaves nothing of the attempt behind (its staging directory and scratch files are removed) and
  // names the reason; install_package logs it and goes on with the full download.
  [[nodiscard]] virtual Result<PiecewiseOutcome> install(const InstallContext& context,
                                                         const package::Manifest& manifest,
                                                         const store::PackageOffer& offer) = 0;
};

}  // namespace rz::download
