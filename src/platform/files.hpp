#pragma once
// File operations that differ between operating systems. Errors carry the system's own error number
// (errno on POSIX, GetLastError() on Windows) and whether a rename with that error is worth retrying,
// so that callers decide without knowing the platform.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "vocab/result.hpp"

namespace rz::platform {

struct FileError {
  // errno on POSIX, the Win32 error code on Windows.
  int os_code = 0;
  // True for the errors that another process holding the file causes and that pass by themselves:
  // POSIX EACCES, EPERM and EBUSY; Windows ERROR_ACCESS_DENIED (5) and ERROR_SHARING_VIOLATION (32).
  bool retryable = false;

  // The system's text for os_code, for logs and test messages.
  std::string message() const;
};

template <class T>
using FileResult = tl::expected<T, FileError>;

// The failure `code` for a file operation that failed with `error`, its detail `context`, ": " and
// the system's text (the system's text alone when `context` is empty).
[[nodiscard]] tl::unexpected<Failure> fail_file(std::string_view code, std::string_view context,
                                                const FileError& error);

// Whether a rename that failed with this system error number may succeed when tried again.
bool is_retryable_rename_error(int os_code);

// The failure for the system error number `os_code`, and for the one this thread's last system call
// left (errno on POSIX, GetLastError() on Windows).
[[nodiscard]] tl::unexpected<FileError> file_error(int os_code);
[[nodiscard]] tl::unexpected<FileError> last_file_error();

// Bytes of free space on the volume holding `path` that this user may use (quota and reserved blocks
// taken off). POSIX: statvfs f_bavail * f_frsize. Windows: GetDiskFreeSpaceExW's
// FreeBytesAvailableToCaller.
[[nodiscard]] FileResult<std::uint64_t> free_space(const std::filesystem::path& path);

// Renames `from` to `to`, replacing an existing file at `to`. Directories move too, onto a name that
// does not exist (POSIX also accepts an empty directory there). POSIX: rename(2). Windows:
// MoveFileExW(MOVEFILE_REPLACE_EXISTING).
[[nodiscard]] FileResult<void> rename_replace(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// Makes `link` a second name of the existing file `target`; fails if `link` exists. POSIX: link(2).
// Windows: CreateHardLinkW.
[[nodiscard]] FileResult<void> hard_link(const std::filesystem::path& target,
                                         const std::filesystem::path& link);

// Whether `path` names a plain file with that one name: not a link of any kind (never followed), not
// a device or pipe, and no second name (hard link) for the same file. False when it cannot be read.
// POSIX: lstat. Windows: the name opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and
// GetFileInformationByHandle.
[[nodiscard]] bool is_single_name_file(const std::filesystem::path& path);

// Removes `path` and, when it is a folder, everything inside; a link (symbolic link, junction) is
// removed itself, never followed. Read-only files and folders are made writable first (Windows
// refuses to delete them otherwise; an app may leave such files, as git does). True when nothing is
// left at `path`. POSIX: std::filesystem::remove_all. Windows: FindFirstFileExW, SetFileAttributesW,
// DeleteFileW and RemoveDirectoryW on the \\?\ form.
bool remove_tree(const std::filesystem::path& path) noexcept;

// Creates or truncates `path`, writes `bytes` and forces them to the disk before returning, so that a
// rename of the file that follows cannot leave an empty or torn file after a power cut. Written by
// the launcher's file writer (file_writer.hpp): a link planted at the name is never written through.
[[nodiscard]] FileResult<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

}  // namespace rz::platform
