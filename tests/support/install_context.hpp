#pragma once
// The install settings the install tests run install_package with: launcher "1.0.10", the one
// edition "workspace" of the test packages, and the device secret of the test services.
#include <span>
#include <string_view>

#include "base/clock.hpp"
#include "base/data_dir.hpp"
#include "download/install_package.hpp"

namespace rz::test {

inline constexpr std::string_view kInstallSecret =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kInstallEditions[] = {"workspace"};

// Settings over the test's data directory, service client, key, progress sink and clock; the test
// sets the replaceable parts (free space, rename, piecewise update, log) on the copy it gets.
inline download::InstallSettings install_settings(const DataPaths& paths, store::ServiceClient& client,
                                                  const build::PublicKey& key,
                                                  download::ProgressSink& progress, Clock& clock) {
  return {
      .paths = paths,
      .client = client,
      .package_key = key,
      .launcher_version = "1.0.10",
      .expected_edition = "workspace",
      .progress = progress,
      .clock = clock,
      .known_editions = std::span<const std::string_view>(kInstallEditions),
  };
}

}  // namespace rz::test
