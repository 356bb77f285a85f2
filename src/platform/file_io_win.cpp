#include <windows.h>

#include <atomic>

#include "platform/file_io.hpp"

// Only the directory sync so far; the bulk readers and writers of file_io.hpp come to Windows with the
// unpack's Windows back end.
namespace rz::platform {
namespace {

std::atomic<DirectorySyncObserver> g_sync_observer{nullptr};

tl::unexpected<FileError> error_of(DWORD code) {
  const auto os_code = static_cast<int>(code);
  return tl::unexpected<FileError>(FileError{os_code, is_retryable_rename_error(os_code)});
}

}  // namespace

FileResult<void> sync_directory(const std::filesystem::path& path) {
  // NTFS journals a rename itself; there is no directory handle to flush. The folder must exist.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return error_of(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return error_of(ERROR_DIRECTORY);
  if (const DirectorySyncObserver observer = g_sync_observer.load()) observer(path);
  return {};
}

void set_directory_sync_observer(DirectorySyncObserver observer) { g_sync_observer.store(observer); }

}  // namespace rz::platform
