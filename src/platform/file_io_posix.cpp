#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

tl::unexpected<FileError> last_error() {
  const int code = errno;
  return tl::unexpected<FileError>(FileError{code, is_retryable_rename_error(code)});
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_quietly(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

FileResult<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return last_error();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    auto error = S_ISREG(info.st_mode) ? last_error() : tl::unexpected<FileError>(FileError{EINVAL, false});
    ::close(fd);
    return error;
  }
  return ReadOnlyFile(fd, static_cast<std::uint64_t>(info.st_size));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close_quietly(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close_quietly(descriptor_); }

FileResult<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(descriptor_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

FileResult<NewFile> NewFile::create(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close_quietly(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

NewFile::~NewFile() { close_quietly(descriptor_); }

FileResult<void> NewFile::write(std::span<const std::byte> bytes) {
  if (!write_all(descriptor_, bytes)) return last_error();
  return {};
}

FileResult<void> NewFile::sync() {
  if (::fsync(descriptor_) != 0) return last_error();
  return {};
}

void NewFile::start_writeback() noexcept {
#if defined(__linux__)
  (void)::sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

FileResult<void> NewFile::close() {
  const int fd = std::exchange(descriptor_, -1);
  // EINTR leaves the descriptor closed on Linux; a deferred write error (NFS) is reported.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

FileResult<void> sync_file(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  const bool synced = ::fsync(fd) == 0;
  auto error = synced ? FileResult<void>{} : FileResult<void>(last_error());
  ::close(fd);
  return error;
}

FileResult<void> sync_volume(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const bool synced = ::syncfs(fd) == 0;
  auto error = synced ? FileResult<void>{} : FileResult<void>(last_error());
  ::close(fd);
  return error;
}

FileResult<void> sync_directory(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const bool synced = ::fsync(fd) == 0;
  auto error = synced ? FileResult<void>{} : FileResult<void>(last_error());
  ::close(fd);
  return error;
}

}  // namespace rz::platform
