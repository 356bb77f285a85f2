#pragma once
// Links an attacker on the same machine could leave where the launcher writes: a symbolic link or a
// second hard link to a file outside, so that a careless write lands in that file.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace rz::test {

enum class Plant { kSymlink, kHardLink };

inline constexpr Plant kPlants[] = {Plant::kSymlink, Plant::kHardLink};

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

// A plain file with one name, for this user alone.
inline bool is_private_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         (info.st_mode & 07777) == 0600;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

}  // namespace rz::test
