/*
 * Inspects a path's own metadata through lstat, which does not follow symbolic links, so a link
 * never passes for its target.
 */
#include <sys/stat.h>

#include "support/planted_link.hpp"

namespace rz::test {

const std::vector<Plant> kPlants = {Plant::kSymlink, Plant::kHardLink};

bool is_private_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  // A link count above 1 reveals a second hard link.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         (info.st_mode & 07777) == 0600;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

}  // namespace rz::test
