#pragma once
// What the paths below one folder are, each in one system call relative to the folder held open, so
// that a check of many files does not resolve the folder's own path again for each of them.
// POSIX: the folder opened with O_DIRECTORY | O_NOFOLLOW, then fstatat(2) without following a final
// symbolic link. Windows: GetFileAttributesExW on the folder's path joined with each path (as
// link_status).
//
// A folder below it can also be listed whole (list), which tells its entries' kinds, and on Windows
// their sizes too, in a few system calls.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/link_status.hpp"

namespace rz::platform {

// One entry of a folder's listing.
struct FolderEntry {
  std::string name;  // UTF-8, one component
  // What the entry is, as the listing tells it (a link is kLink, never followed). POSIX listings do
  // not tell a regular file's size, nor on some file systems any kind: empty then, and link_status
  // says.
  std::optional<LinkStatus> status;
};

// True where list() tells regular files' sizes as well (Windows), so that listing a folder replaces
// a system call for each of its files; POSIX listings still need one for each file's size.
bool listing_tells_sizes();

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

  // The entries of the folder at `relative` (the same form; empty for this folder itself), in no
  // particular order, without "." and "..". Empty when that folder cannot be read, or when a
  // symbolic link (Windows: a reparse point) is met on the way to it or is the folder itself. Safe
  // to call from several threads at once.
  [[nodiscard]] std::optional<std::vector<FolderEntry>> list(const std::string& relative) const;

 private:
  FolderStatus() = default;
  int fd_ = -1;                   // POSIX
  std::filesystem::path folder_;  // Windows
};

}  // namespace rz::platform
