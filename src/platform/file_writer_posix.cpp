#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_writer.hpp"
#include "platform/open_retrying.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

constexpr mode_t kPrivateFile = 0600;
// A planted entry is removed and the open tried again; someone racing us on every try gets a failure.
constexpr int kOpenTries = 4;

// A file we may write in place: a plain file of ours with no other name.
bool is_own_plain_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

}  // namespace

FileResult<FileWriter> FileWriter::open(const std::filesystem::path& path, WriteMode mode) {
  // O_NONBLOCK: opening a planted FIFO must not wait for a reader; it makes no difference to the
  // plain files we keep.
  const int base = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | (mode == WriteMode::kAppend ? O_APPEND : 0);
  const char* name = path.c_str();
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    int fd = open_retrying(name, base | O_CREAT | O_EXCL, kPrivateFile);
    if (fd < 0 && errno == EEXIST) {
      if (mode == WriteMode::kCreateNew) return last_file_error();
      // Not O_TRUNC: nothing is cut before the file has been checked.
      fd = open_retrying(name, base);
      if (fd < 0 && (errno == ENOENT)) continue;  // gone meanwhile: create it
      if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EWOULDBLOCK) return last_file_error();
    } else if (fd < 0) {
      return last_file_error();
    }
    FileWriter writer{ScopedFd(fd)};
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) != 0) return last_file_error();
    if (fd < 0 || !is_own_plain_file(info)) {
      // A symbolic link (ELOOP), a FIFO without reader (ENXIO), a second hard link, a device or
      // someone else's file: take the name away and start afresh.
      writer = FileWriter();
      if (::unlink(name) != 0 && errno != ENOENT) return last_file_error();
      continue;
    }
    if ((info.st_mode & 07777) != kPrivateFile && ::fchmod(fd, kPrivateFile) != 0) return last_file_error();
    if (mode == WriteMode::kTruncate && info.st_size != 0 && ::ftruncate(fd, 0) != 0)
      return last_file_error();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_file_error();
    return writer;
  }
  return file_error(EEXIST);
}

FileResult<void> FileWriter::write(std::string_view bytes) {
  if (!fd_.is_valid()) return file_error(EBADF);
  if (!write_all(fd_.get(), std::as_bytes(std::span(bytes.data(), bytes.size())))) return last_file_error();
  return {};
}

FileResult<std::uint64_t> FileWriter::size() const {
  struct stat info {};
  if (!fd_.is_valid()) return file_error(EBADF);
  if (::fstat(fd_of(fd_), &info) != 0) return last_file_error();
  return static_cast<std::uint64_t>(info.st_size);
}

FileResult<void> FileWriter::sync() {
  if (!fd_.is_valid()) return file_error(EBADF);
  if (::fsync(fd_of(fd_)) != 0) return last_file_error();
  return {};
}

FileResult<void> FileWriter::close() {
  // close(2) can report a deferred write error (NFS).
  if (!fd_.close()) return last_file_error();
  return {};
}

FileResult<void> write_new_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_file_error();
  return write_whole_file(path, WriteMode::kCreateNew, bytes);
}

}  // namespace rz::platform
