#include "package/version.hpp"

namespace rz::package {
namespace {

constexpr std::uint32_t kMaxComponent = 99999;

// One component: digits only, no leading zero unless it is "0", at most 99999.
bool parse_component(std::string_view text, std::uint32_t& out) {
  if (text.empty() || text.size() > 5) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > kMaxComponent) return false;
  out = value;
  return true;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version version;
  std::uint32_t* const parts[3] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = (i == 2);
    // The first two components end at a dot; the last one must have none.
    if (last != (dot == std::string_view::npos)) return fail(kBadVersion);
    const std::string_view part = rest.substr(0, dot);
    if (!parse_component(part, *parts[i])) return fail(kBadVersion);
    if (!last) rest.remove_prefix(dot + 1);
  }
  return version;
}

std::string VersionId::name() const {
  std::string name;
  name.reserve(edition.size() + 1 + version.size());
  name.append(edition).append("-").append(version);
  return name;
}

}  // namespace rz::package
