#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/folder_status.hpp"

namespace rz::platform {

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

}  // namespace rz::platform
