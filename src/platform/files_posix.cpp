#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/scoped_fd.hpp"

namespace rz::platform {
namespace {

tl::unexpected<FileError> last_error() {
  const int code = errno;
  return tl::unexpected<FileError>(FileError{code, is_retryable_rename_error(code)});
}

}  // namespace

bool is_retryable_rename_error(int os_code) {
  return os_code == EACCES || os_code == EPERM || os_code == EBUSY;
}

FileResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return last_error();
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return static_cast<std::uint64_t>(info.f_bavail) * unit;
}

FileResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

FileResult<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (::link(target.c_str(), link.c_str()) != 0) return last_error();
  return {};
}

FileResult<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  ScopedFd fd;
  do {
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  } while (!fd.is_valid() && errno == EINTR);
  if (!fd.is_valid()) return last_error();

  // The error is read before the descriptor closes, which may change errno.
  if (!write_all(fd.get(), std::as_bytes(std::span(bytes.data(), bytes.size())))) return last_error();
  if (::fsync(static_cast<int>(fd.get())) != 0) return last_error();
  // close(2) can report a deferred write error (NFS).
  if (!fd.close()) return last_error();
  return {};
}

}  // namespace rz::platform
