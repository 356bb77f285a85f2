/*
 * Judges a path purely as text, without touching the disk. check_package_path tests the path as a
 * whole first, then splits it at "/" and passes the components one by one to check_component. The
 * first problem found ends the check and decides the code returned. The order of the tests
 * matters, because later ones rely on the text being non-empty and well-formed UTF-8.
 */
#include "package/path_rules.hpp"

#include <array>
#include <optional>

#include "base/unicode.hpp"
#include "fs_ops/install_dir.hpp"

namespace rz::package {
namespace {

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so an upper-case letter in `lower` could never match.
bool equals_ascii_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_forbidden_ascii(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// `path` is well-formed UTF-8 here, so U+0080-U+009F is exactly the pair C2 80..C2 9F.
bool has_forbidden_char(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x80) {
      if (is_forbidden_ascii(c)) return true;
    } else if (c == 0xC2 && i + 1 < path.size()) {
      const auto next = static_cast<unsigned char>(path[i + 1]);
      // U+0085 (C2 85) is refused, while U+00A0 (C2 A0) passes.
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The stem ends at the first dot, so "NUL.tar.gz" is judged as "NUL" and matches. "com10" has five
// bytes and is turned away by the length test before the table is searched.
bool is_device_name(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.size() < 3 || stem.size() > 4) return false;
  for (const std::string_view device : kDeviceNames) {
    if (equals_ascii_folded(stem, device)) return true;
  }
  return false;
}

// An empty result means no problem. The empty test must come first because back() needs a
// character, and the trailing test precedes the device test, so "con." yields kBadPathTrailing.
std::string_view check_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return kBadPathPart;
  const char last = component.back();
  if (last == '.' || last == ' ') return kBadPathTrailing;
  if (is_device_name(component)) return kBadPathDevice;
  return {};
}

}  // namespace

Status check_package_path(std::string_view path) {
  if (equals_ascii_folded(path, fs_ops::kManifestFile) || equals_ascii_folded(path, fs_ops::kSignatureFile)) {
    return fail(kReservedName, std::string(path));
  }
  if (path.empty()) return fail(kBadPath);
  // Ill-formed UTF-8 is counted as one character per byte here; it is refused below either way.
  const std::optional<std::size_t> scalars = unicode::count_scalars(path);
  if (scalars.value_or(path.size()) > kMaxPackagePathChars) return fail(kBadPath, std::string(path));
  if (path.front() == '/' || path.back() == '/') return fail(kBadPath, std::string(path));
  if (!scalars) return fail(kBadPathChar, std::string(path));
  // As many scalars as bytes: pure ASCII, which is always in NFC.
  if (*scalars != path.size() && !unicode::is_nfc(path)) return fail(kBadPathNfc, std::string(path));
  if (has_forbidden_char(path)) return fail(kBadPathChar, std::string(path));
  std::size_t start = 0;
  // For "a//b" the first pass checks "a" and sets start to 2, where the next slash is found at
  // once; the empty component then fails with kBadPathPart.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const std::string_view problem = check_component(component);
    if (!problem.empty()) return fail(problem, std::string(path));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

}  // namespace rz::package
