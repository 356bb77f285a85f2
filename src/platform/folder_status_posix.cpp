/*
 * Answers questions about what lies below one folder through a descriptor held open on it, so the
 * answers stay with that folder even if its path is later renamed or replaced. link_status() looks
 * at a single entry and list() reads a whole folder, both resolving relative names against that
 * descriptor. Where a directory entry alone does not settle the status, list() leaves it empty and
 * link_status() can supply it. An fd_ of -1 marks an object that owns nothing, as after a move.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/folder_status.hpp"

namespace rz::platform {

// A directory entry carries at most a kind here, so a regular file's size takes a separate
// link_status() call.
bool listing_tells_sizes() { return false; }

std::optional<FolderStatus> FolderStatus::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FolderStatus status;
  status.fd_ = fd;
  return status;
}

FolderStatus::FolderStatus(FolderStatus&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderStatus& FolderStatus::operator=(FolderStatus&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderStatus::~FolderStatus() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<LinkStatus> FolderStatus::link_status(const std::string& relative) const {
  struct stat info {};
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  if (::fstatat(fd_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return LinkStatus{LinkKind::kRegular, static_cast<std::uint64_t>(info.st_size)};
  if (S_ISDIR(info.st_mode)) return LinkStatus{LinkKind::kDirectory, 0};
  if (S_ISLNK(info.st_mode)) return LinkStatus{LinkKind::kLink, 0};
  return LinkStatus{LinkKind::kOther, 0};
}

std::optional<std::vector<FolderEntry>> FolderStatus::list(const std::string& relative) const {
  if (!relative.empty() && relative.front() == '/') return std::nullopt;
  // Each folder on the way is opened from the one above it without following a link, so that the
  // listing is of a folder that really is below this one.
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // For "a/b" the first round opens "a" (begin 0, slash 1), the second opens "b" (begin 2, slash
  // clamped to 3), and begin 4 ends the loop. An empty name skips the loop and lists this folder
  // itself; "a//b" fails on its empty component.
  for (std::size_t begin = 0; fd >= 0 && begin < relative.size();) {
    const std::size_t slash = std::min(relative.find('/', begin), relative.size());
    const std::string component = relative.substr(begin, slash - begin);
    const int next = component.empty()
                         ? -1
                         : ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    begin = slash + 1;
  }
  if (fd < 0) return std::nullopt;
  // On success the stream owns fd and closedir closes it; only the failure path closes it by hand.
  DIR* const dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  bool failed = false;
  try {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      // Each call lists through a stream of its own, which is all readdir needs to be safe.
      const dirent* entry = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe)
      if (entry == nullptr) {
        failed = errno != 0;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::optional<LinkStatus> status;
      switch (entry->d_type) {
        case DT_DIR:
          status = LinkStatus{LinkKind::kDirectory, 0};
          break;
        case DT_LNK:
          status = LinkStatus{LinkKind::kLink, 0};
          break;
        case DT_REG:
        case DT_UNKNOWN:
          break;  // the size, or the kind too, is link_status's to tell
        default:
          status = LinkStatus{LinkKind::kOther, 0};
          break;
      }
      entries.push_back(FolderEntry{std::string(name), status});
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  if (failed) return std::nullopt;
  return entries;
}

}  // namespace rz::platform
