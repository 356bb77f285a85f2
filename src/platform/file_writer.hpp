#pragma once
// The one way the launcher writes its own files. Every open is close-on-exec (a child process started
// meanwhile inherits nothing) and never writes through a link planted at the name: a symbolic link,
// a second hard link to some other file, or anything that is not a plain file of ours is removed and
// the file is made afresh. New files are created exclusively with mode 0600, and an existing one of
// ours is tightened to 0600.
// POSIX: open(O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) checked with fstat, O_EXCL for new files, fsync.
// Windows: CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT, a non-inheritable handle and the file's
// link count from GetFileInformationByHandle.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/files.hpp"
#include "platform/scoped_fd.hpp"

namespace rz::platform {

enum class WriteMode {
  kTruncate,   // start the file empty (created when missing)
  kAppend,     // write at its end (created when missing)
  kCreateNew,  // the name must not exist: fails with EEXIST (a temporary name made for one write)
};

class FileWriter {
 public:
  FileWriter() = default;

  [[nodiscard]] static FileResult<FileWriter> open(const std::filesystem::path& path, WriteMode mode);

  // Writes every byte (at the end in kAppend mode).
  [[nodiscard]] FileResult<void> write(std::string_view bytes);
  // The file's length now.
  [[nodiscard]] FileResult<std::uint64_t> size() const;
  // Forces the written bytes to the disk.
  [[nodiscard]] FileResult<void> sync();
  // Closes now, reporting a deferred write error; the destructor closes silently.
  [[nodiscard]] FileResult<void> close();

  bool is_open() const { return fd_.is_valid(); }
  // The system's descriptor or handle, still owned here (for examining it, not for closing).
  NativeHandle native_handle() const { return fd_.get(); }

 private:
  explicit FileWriter(ScopedFd fd) : fd_(std::move(fd)) {}
  ScopedFd fd_;
};

// Opens `path` in `mode`, writes `bytes`, forces them to the disk and closes it; the first failure is
// the answer.
[[nodiscard]] FileResult<void> write_whole_file(const std::filesystem::path& path, WriteMode mode,
                                                std::string_view bytes);

// Writes `bytes` to `path` in one go (truncating) and forces them to the disk.
[[nodiscard]] FileResult<void> write_file_private(const std::filesystem::path& path, std::string_view bytes);

// After a rename over a file written here, platform::sync_directory (file_io.hpp) makes it durable.

// Writes `bytes` to a temporary name made for this one write: whatever is at the name (a stale
// temporary, a planted link) is removed first, and the file is then created exclusively, written and
// forced to the disk, ready to be renamed over the file it replaces.
[[nodiscard]] FileResult<void> write_new_file_synced(const std::filesystem::path& path,
                                                     std::string_view bytes);

}  // namespace rz::platform
