/*
 * Opens the source, creates the target and asks the kernel to share the blocks between the two
 * descriptors. Once the target exists, each failure closes and unlinks it, so that a caller can
 * create the name again for a plain copy.
 */
#include "platform/file_clone.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include "platform/open_retrying.hpp"
#include "platform/scoped_fd.hpp"

namespace rz::platform {
namespace {

tl::unexpected<FileError> error_of(int code) {
  return tl::unexpected<FileError>(FileError{code, is_retryable_rename_error(code)});
}

// The errors by which a file system, or a pair of them, says it cannot share blocks.
bool means_unsupported(int code) {
  return code == EOPNOTSUPP || code == ENOTTY || code == EXDEV || code == EINVAL || code == ENOSYS ||
         code == EPERM;
}

}  // namespace

FileResult<CloneOutcome> clone_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__linux__) && defined(FICLONE)
  ScopedFd in(open_retrying(from.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!in.is_valid()) return error_of(errno);
  struct stat info {};
  if (::fstat(static_cast<int>(in.get()), &info) != 0) return error_of(errno);
  // Returned as an error, not as kUnsupported, although the code is EINVAL: means_unsupported
  // judges only the ioctl's code.
  if (!S_ISREG(info.st_mode)) return error_of(EINVAL);
  // O_EXCL also matters to the unlink calls below: they run only after this call has created the
  // name itself.
  ScopedFd out(open_retrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!out.is_valid()) return error_of(errno);
  if (::ioctl(static_cast<int>(out.get()), FICLONE, static_cast<int>(in.get())) == 0) {
    if (!out.close()) {
      const int code = errno;
      ::unlink(to.c_str());
      return error_of(code);
    }
    return CloneOutcome::kCloned;
  }
  // Saved first, because close and unlink may overwrite errno.
  const int code = errno;
  static_cast<void>(out.close());
  ::unlink(to.c_str());
  if (means_unsupported(code)) return CloneOutcome::kUnsupported;
  return error_of(code);
#else
  static_cast<void>(from);
  static_cast<void>(to);
  return CloneOutcome::kUnsupported;
#endif
}

}  // namespace rz::platform
