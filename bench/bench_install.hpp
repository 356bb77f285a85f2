#pragma once
// The install settings and request the install benchmarks run install_package with: the bench
// service's device secret and launcher version, and the one edition of the bench packages.
#include <span>
#include <string_view>

#include "base/clock.hpp"
#include "base/data_dir.hpp"
#include "download/install_package.hpp"

namespace rz::bench {

inline constexpr std::string_view kBenchEditions[] = {"workspace"};
inline constexpr std::string_view kBenchSecret =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline download::InstallSettings install_settings(const DataPaths& paths, store::ServiceClient& client,
                                                  const build::PublicKey& key,
                                                  download::ProgressSink& progress,
                                                  download::PiecewiseInstall* piecewise = nullptr) {
  return {
      .paths = paths,
      .client = client,
      .package_key = key,
      .launcher_version = "1.0.10",
      .expected_edition = "workspace",
      .progress = progress,
      .clock = system_clock(),
      .known_editions = std::span<const std::string_view>(kBenchEditions),
      .piecewise = piecewise,
  };
}

}  // namespace rz::bench
