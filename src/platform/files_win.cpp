#include <windows.h>

#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/scoped_fd.hpp"

namespace rz::platform {
namespace {

tl::unexpected<FileError> last_error() {
  const auto code = static_cast<int>(::GetLastError());
  return tl::unexpected<FileError>(FileError{code, is_retryable_rename_error(code)});
}

}  // namespace

bool is_retryable_rename_error(int os_code) {
  return os_code == ERROR_ACCESS_DENIED || os_code == ERROR_SHARING_VIOLATION;
}

FileResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return last_error();
  return static_cast<std::uint64_t>(available.QuadPart);
}

FileResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

FileResult<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!::CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) return last_error();
  return {};
}

bool is_single_name_file(const std::filesystem::path& path) {
  // Attributes only, shared with everyone: looking must not get in the way of a writer.
  const ScopedFd file(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.is_valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.get()), &info)) return false;
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (info.dwFileAttributes & not_plain) == 0 && info.nNumberOfLinks == 1 &&
         ::GetFileType(reinterpret_cast<HANDLE>(file.get())) == FILE_TYPE_DISK;
}

// The launcher's own writer: a link planted at the name is taken away, never written through.
FileResult<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_private(path, bytes);
}

}  // namespace rz::platform
