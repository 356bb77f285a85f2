#pragma once
// What the paths below one folder are, each in one system call relative to the folder held open, so
// that a check of many files does not resolve the folder's own path again for each of them.
// POSIX: the folder opened with O_DIRECTORY | O_NOFOLLOW, then fstatat(2) without following a final
// symbolic link. Windows: GetFileAttributesExW on the folder's path joined with each path (as
// link_status).
#include <filesystem>
#include <optional>
#include <string>

#include "platform/link_status.hpp"

namespace rz::platform {

class FolderStatus {
 public:
  // Empty when `folder` is not a directory that can be opened (a symbolic link is not followed).
  static std::optional<FolderStatus> open(const std::filesystem::path& folder);

  FolderStatus(FolderStatus&& other) noexcept;
  FolderStatus& operator=(FolderStatus&& other) noexcept;
  FolderStatus(const FolderStatus&) = delete;
  FolderStatus& operator=(const FolderStatus&) = delete;
  ~FolderStatus();

  // `relative` is UTF-8 with '/' between its components and no leading '/'. Like link_status: a
  // final symbolic link is reported as kLink; empty when the path does not exist or cannot be
  // examined. Safe to call from several threads at once.
  [[nodiscard]] std::optional<LinkStatus> link_status(const std::string& relative) const;

 private:
  FolderStatus() = default;
  int fd_ = -1;                   // POSIX
  std::filesystem::path folder_;  // Windows
};

}  // namespace rz::platform
