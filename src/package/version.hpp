#pragma once
// Version texts of packages and of the launcher: exactly three dot-separated decimal numbers, each
// 0 to 99999 without leading zeros ("1.10.0"). They compare component by component as numbers.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "vocab/result.hpp"

namespace rz::package {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  friend auto operator<=>(const Version&, const Version&) = default;
};

// A version text that is not three such numbers, or a version listed as bad.
inline constexpr std::string_view kBadVersion = "bad-version";

// The three numbers of a version text, or kBadVersion for anything else ("01.2.3", "1.2",
// "1.2.3.4", "1..3", "100000.0.0", signs, spaces).
[[nodiscard]] Result<Version> parse_version(std::string_view text);

// One edition and version of the package, as the launcher state records it, the service offers it
// and the package code names it.
struct VersionId {
  std::string edition;
  std::string version;

  // The version name: edition, one hyphen, version ("workspace-1.2.3"). It names the version
  // directory, the archive file and the entries of the bad-versions list.
  std::string name() const;

  friend bool operator==(const VersionId&, const VersionId&) = default;
};

}  // namespace rz::package
