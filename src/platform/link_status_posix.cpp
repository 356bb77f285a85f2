/*
 * A single lstat call both detects a missing path and supplies its type and size.
 */
#include <sys/stat.h>

#include "platform/link_status.hpp"

namespace rz::platform {

std::optional<LinkStatus> link_status(const std::filesystem::path& path) {
  struct stat info {};
  // Every failure, a denied parent folder included, reads as a missing path.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return LinkStatus{LinkKind::kRegular, static_cast<std::uint64_t>(info.st_size)};
  if (S_ISDIR(info.st_mode)) return LinkStatus{LinkKind::kDirectory, 0};
  if (S_ISLNK(info.st_mode)) return LinkStatus{LinkKind::kLink, 0};
  return LinkStatus{LinkKind::kOther, 0};
}

}  // namespace rz::platform
