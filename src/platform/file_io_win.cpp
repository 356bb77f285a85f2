#include <windows.h>

#include <atomic>
#include <limits>

#include "platform/file_io.hpp"
#include "platform/long_path.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

std::atomic<DirectorySyncObserver> g_sync_observer{nullptr};

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to, so that a link at
// the last path component is seen (and refused) rather than followed.
NativeHandle open_handle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                         DWORD flags) {
  const HANDLE handle = ::CreateFileW(system_path(path).c_str(), access, share, nullptr, disposition,
                                      flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return handle == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<NativeHandle>(handle);
}

HANDLE native(const ScopedFd& fd) { return reinterpret_cast<HANDLE>(fd.get()); }

}  // namespace

FileResult<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // Shared with writers too: a file another process has open for writing (a log) can still be read.
  ScopedFd fd(open_handle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!fd.is_valid()) return last_file_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(native(fd), &info)) return last_file_error();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return tl::unexpected<FileError>(FileError{ERROR_INVALID_PARAMETER, false});
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return ReadOnlyFile(std::move(fd), size);
}

FileResult<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t total = 0;
  while (total < out.size()) {
    // An explicit offset per read: no shared file position, so threads may read at once.
    OVERLAPPED at{};
    const std::uint64_t where = offset + total;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - total, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(native(fd_), out.data() + total, want, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return last_file_error();
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

FileResult<NewFile> NewFile::create(const std::filesystem::path& path) {
  // CREATE_NEW fails when anything, a link included, has the name.
  ScopedFd fd(open_handle(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
  if (!fd.is_valid()) return last_file_error();
  return NewFile(std::move(fd));
}

FileResult<void> NewFile::write(std::span<const std::byte> bytes) {
  if (!write_all(fd_.get(), bytes)) return last_file_error();
  return {};
}

FileResult<void> NewFile::sync() {
  if (!::FlushFileBuffers(native(fd_))) return last_file_error();
  return {};
}

// Windows has no way to start a write-back without waiting for it.
void NewFile::start_writeback() noexcept {}

FileResult<void> NewFile::close() {
  if (!fd_.close()) return last_file_error();
  return {};
}

FileResult<void> sync_file(const std::filesystem::path& path) {
  // FlushFileBuffers needs a handle with write access; the file's content is not touched.
  const ScopedFd fd(open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!fd.is_valid()) return last_file_error();
  if (!::FlushFileBuffers(native(fd))) return last_file_error();
  return {};
}

FileResult<void> sync_directory(const std::filesystem::path& path) {
  // NTFS journals a rename itself; there is no directory handle to flush.
  if (const DirectorySyncObserver observer = g_sync_observer.load()) observer(path);
  return {};
}

void set_directory_sync_observer(DirectorySyncObserver observer) { g_sync_observer.store(observer); }

}  // namespace rz::platform
