#pragma once
// Links an attacker on the same machine could leave where the launcher writes: a symbolic link or a
// second hard link to a file outside, so that a careless write lands in that file.
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace rz::test {

enum class Plant { kSymlink, kHardLink };

// The kinds this system's tests can make: both on POSIX; hard links only on Windows, where Wine
// cannot make symbolic links (CreateSymbolicLinkW is not implemented there).
extern const std::vector<Plant> kPlants;

inline const char* plant_name(Plant kind) { return kind == Plant::kSymlink ? "symbolic link" : "hard link"; }

// Makes `outside` hold `text` and puts a link of `kind` to it at `at`.
inline void plant(Plant kind, const std::filesystem::path& at, const std::filesystem::path& outside,
                  const std::string& text = "outside file, must stay as it is") {
  write_file(outside, text);
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::remove(at);
  if (kind == Plant::kSymlink) {
    std::filesystem::create_symlink(outside, at);
  } else {
    std::filesystem::create_hard_link(outside, at);
  }
}

// A plain file with one name, for this user alone (POSIX: mode 0600; Windows: the mode bits mean
// nothing there and are not checked, the rest is).
bool is_private_plain_file(const std::filesystem::path& path);

// The permission bits of `path` itself (not of a link's target); 0 when it cannot be read. Windows:
// what the runtime makes of the read-only attribute.
unsigned mode_of(const std::filesystem::path& path);

}  // namespace rz::test
