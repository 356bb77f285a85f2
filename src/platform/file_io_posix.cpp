#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_io.hpp"
#include "platform/open_retrying.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

std::atomic<DirectorySyncObserver> g_sync_observer{nullptr};

}  // namespace

FileResult<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  ScopedFd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd.is_valid()) return last_file_error();
  struct stat info {};
  if (::fstat(fd_of(fd), &info) != 0) return last_file_error();
  if (!S_ISREG(info.st_mode)) return tl::unexpected<FileError>(FileError{EINVAL, false});
  return ReadOnlyFile(std::move(fd), static_cast<std::uint64_t>(info.st_size));
}

FileResult<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_of(fd_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_file_error();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

FileResult<NewFile> NewFile::create(const std::filesystem::path& path) {
  ScopedFd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!fd.is_valid()) return last_file_error();
  return NewFile(std::move(fd));
}

FileResult<void> NewFile::write(std::span<const std::byte> bytes) {
  if (!write_all(fd_.get(), bytes)) return last_file_error();
  return {};
}

FileResult<void> NewFile::sync() {
  if (::fsync(fd_of(fd_)) != 0) return last_file_error();
  return {};
}

void NewFile::start_writeback() noexcept {
#if defined(__linux__)
  (void)::sync_file_range(fd_of(fd_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

FileResult<void> NewFile::close() {
  // A deferred write error (NFS) is reported.
  if (!fd_.close()) return last_file_error();
  return {};
}

namespace {

// Opens `path` read-only with the extra `flags` and fsyncs it.
FileResult<void> open_and_sync(const std::filesystem::path& path, int flags) {
  const ScopedFd fd(open_retrying(path.c_str(), flags | O_RDONLY));
  if (!fd.is_valid()) return last_file_error();
  if (::fsync(fd_of(fd)) != 0) return last_file_error();
  return {};
}

}  // namespace

FileResult<void> sync_file(const std::filesystem::path& path) { return open_and_sync(path, O_NOFOLLOW); }

FileResult<void> sync_directory(const std::filesystem::path& path) {
  auto synced = open_and_sync(path, O_DIRECTORY);
  if (const DirectorySyncObserver observer = g_sync_observer.load(); synced && observer != nullptr)
    observer(path);
  return synced;
}

void set_directory_sync_observer(DirectorySyncObserver observer) { g_sync_observer.store(observer); }

}  // namespace rz::platform
