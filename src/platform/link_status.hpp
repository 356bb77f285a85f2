#pragma once
// What a path itself is, without following a final symbolic link, in one system call.
// POSIX: lstat(2). Windows: GetFileAttributesExW, a reparse point counting as a link.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace rz::platform {

enum class LinkKind { kRegular, kDirectory, kLink, kOther };

struct LinkStatus {
  LinkKind kind = LinkKind::kOther;
  std::uint64_t bytes = 0;  // the size of a regular file, else 0
};

// Empty when the path does not exist or cannot be examined.
std::optional<LinkStatus> link_status(const std::filesystem::path& path);

}  // namespace rz::platform
