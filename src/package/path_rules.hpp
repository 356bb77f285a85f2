#pragma once
// The rules every relative path from a package must obey before it names a file on disk: it stays
// inside the version directory, names no Windows device, cannot collide with the manifest files the
// launcher writes itself, and has exactly one spelling (Unicode NFC). Components are separated by "/"
// only; "\" is a forbidden character.
#include <string_view>

#include "vocab/result.hpp"

namespace rz::package {

// Failure codes of check_package_path.
inline constexpr std::string_view kReservedName = "reserved-name";
inline constexpr std::string_view kBadPath = "bad-path";
inline constexpr std::string_view kBadPathNfc = "bad-path-nfc";
inline constexpr std::string_view kBadPathChar = "bad-path-char";
inline constexpr std::string_view kBadPathPart = "bad-path-part";
inline constexpr std::string_view kBadPathTrailing = "bad-path-trailing";
inline constexpr std::string_view kBadPathDevice = "bad-path-device";

// Longest path, counted in Unicode scalar values.
inline constexpr std::size_t kMaxPackagePathChars = 180;

// Success when `path` is a usable package path, else the first failing rule's code, in this order:
//   "reserved-name"     the whole path, ASCII-folded, is one of the two manifest file names that
//                       the launcher writes into every version directory (fs_ops/install_dir.hpp)
//   "bad-path"          empty, more than 180 scalar values, or a leading or trailing "/"
//   "bad-path-nfc"      not in Unicode Normalization Form C
//   "bad-path-char"     U+0000-U+001F, U+007F-U+009F or one of " * : < > ? \ |, or bytes that are
//                       not UTF-8 (reported at the NFC step, since such text has no normal form)
//   per component, from the first:
//   "bad-path-part"     empty, "." or ".."
//   "bad-path-trailing" ends in "." or " "
//   "bad-path-device"   the part before the first "." is con, prn, aux, nul, com1-9 or lpt1-9
//                       (ASCII case ignored)
// Pure; allocates at most a normalised copy of a non-ASCII path.
[[nodiscard]] Status check_package_path(std::string_view path);

}  // namespace rz::package
