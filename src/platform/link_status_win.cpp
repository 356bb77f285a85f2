#include <windows.h>

#include "platform/link_status.hpp"
#include "platform/long_path.hpp"

namespace rz::platform {

// A reparse point (symbolic link, junction, mount point) counts as a link whatever it points at:
// following it could lead outside the folder being examined.
std::optional<LinkStatus> link_status(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return LinkStatus{LinkKind::kLink, 0};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return LinkStatus{LinkKind::kDirectory, 0};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return LinkStatus{LinkKind::kOther, 0};
  const std::uint64_t bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return LinkStatus{LinkKind::kRegular, bytes};
}

}  // namespace rz::platform
