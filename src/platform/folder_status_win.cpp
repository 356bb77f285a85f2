/*
 * Answers the same questions as the POSIX side, but keeps the folder's path instead of a handle
 * and resolves it again on each call. open() accepts only what link_status reports as a real
 * directory, and list() applies that same test to each folder on the way down. The find data
 * already holds kind and size, so each listed entry comes with its status filled in.
 */
#include <windows.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/folder_status.hpp"
#include "platform/long_path.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {

bool listing_tells_sizes() { return true; }

std::optional<FolderStatus> FolderStatus::open(const std::filesystem::path& folder) {
  // The qualifier is needed: inside the class, the plain name would find the member that takes a
  // relative string.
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

std::optional<std::vector<FolderEntry>> FolderStatus::list(const std::string& relative) const {
  if (!relative.empty() && relative.front() == '/') return std::nullopt;
  // No reparse point on the way: each folder from this one down is examined itself first.
  std::filesystem::path folder = folder_;
  // For "a/b" this examines folder/a, then folder/a/b. An empty component, as in "a//b", has slash
  // equal to begin and is refused; an empty name skips the loop.
  for (std::size_t begin = 0; begin < relative.size();) {
    const std::size_t slash = std::min(relative.find('/', begin), relative.size());
    if (slash == begin) return std::nullopt;
    folder /= std::filesystem::path(widen(std::string_view(relative).substr(begin, slash - begin)));
    const auto status = platform::link_status(folder);
    if (!status || status->kind != LinkKind::kDirectory) return std::nullopt;
    begin = slash + 1;
  }
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (system_path(folder) / L"*").native();
  // The basic form leaves out the short 8.3 names; the large fetch takes more entries a call.
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<FolderEntry> entries;
  try {
    do {
      const std::wstring_view name = data.cFileName;
      // In a do-while, continue goes to the condition, so FindNextFileW still advances past these
      // two.
      if (name == L"." || name == L"..") continue;
      // The same reading of the attributes as link_status's.
      LinkStatus status{LinkKind::kRegular, 0};
      // Order matters: a junction or directory link carries the directory attribute as well, and
      // must count as a link.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status.kind = LinkKind::kLink;
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = LinkKind::kDirectory;
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        status.kind = LinkKind::kOther;
      } else {
        // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes. The cast
        // comes first because shifting a 32-bit value by 32 is undefined.
        status.bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      }
      entries.push_back(FolderEntry{narrow(name), status});
    } while (::FindNextFileW(find, &data));
  } catch (...) {
    ::FindClose(find);
    throw;
  }
  // Read before FindClose, which may change the last error. Any other code means the listing broke
  // off early, and the partial result is dropped.
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!complete) return std::nullopt;
  return entries;
}

}  // namespace rz::platform
