#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace rz::platform {

bool is_retryable_rename_error(int os_code) {
  return os_code == EACCES || os_code == EPERM || os_code == EBUSY;
}

tl::unexpected<FileError> file_error(int os_code) {
  return tl::unexpected<FileError>(FileError{os_code, is_retryable_rename_error(os_code)});
}

tl::unexpected<FileError> last_file_error() { return file_error(errno); }

FileResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return last_file_error();
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return static_cast<std::uint64_t>(info.f_bavail) * unit;
}

FileResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_file_error();
  return {};
}

FileResult<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (::link(target.c_str(), link.c_str()) != 0) return last_file_error();
  return {};
}

bool is_single_name_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

FileResult<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_private(path, bytes);
}

bool remove_tree(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace rz::platform
