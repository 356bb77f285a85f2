#include <utility>

#include "platform/folder_status.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {

std::optional<FolderStatus> FolderStatus::open(const std::filesystem::path& folder) {
  const auto status = platform::link_status(folder);
  if (!status || status->kind != LinkKind::kDirectory) return std::nullopt;
  FolderStatus opened;
  opened.folder_ = folder;
  return opened;
}

FolderStatus::FolderStatus(FolderStatus&& other) noexcept : folder_(std::move(other.folder_)) {}

FolderStatus& FolderStatus::operator=(FolderStatus&& other) noexcept {
  folder_ = std::move(other.folder_);
  return *this;
}

FolderStatus::~FolderStatus() = default;

std::optional<LinkStatus> FolderStatus::link_status(const std::string& relative) const {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  return platform::link_status(folder_ / std::filesystem::path(widen(relative)));
}

}  // namespace rz::platform
