#pragma once
// Descriptor-level file access for bulk work: reading a file at given offsets from any number of
// threads, and writing files that must not exist yet. Each holder owns its descriptor and closes it
// when destroyed; nothing here follows a symbolic link at the last path component or leaks a
// descriptor into a child process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "platform/files.hpp"
#include "platform/scoped_fd.hpp"

namespace rz::platform {

// A file opened for reading. read_at() does not move a shared position, so one object may serve
// several threads at once. POSIX: open(O_RDONLY|O_CLOEXEC|O_NOFOLLOW) and pread.
class ReadOnlyFile {
 public:
  [[nodiscard]] static FileResult<ReadOnlyFile> open(const std::filesystem::path& path);

  // Length of the file when it was opened.
  std::uint64_t size() const { return size_; }
  // The system's descriptor or handle, still owned here (for examining it, not for closing).
  NativeHandle native_handle() const { return fd_.get(); }
  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  [[nodiscard]] FileResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const;

 private:
  ReadOnlyFile(ScopedFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  ScopedFd fd_;
  std::uint64_t size_ = 0;
};

// A file created by this object: creation fails when anything, a symbolic link included, already has
// the name. POSIX: open(O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0666), write, fsync, close.
class NewFile {
 public:
  // Destroying the object without close() closes the file unsynced (the file is being given up).
  [[nodiscard]] static FileResult<NewFile> create(const std::filesystem::path& path);

  [[nodiscard]] FileResult<void> write(std::span<const std::byte> bytes);
  // Forces the written bytes to the disk.
  [[nodiscard]] FileResult<void> sync();
  // Starts writing the bytes to the disk without waiting, so that a later sync finds less to do.
  // A hint only: POSIX sync_file_range(SYNC_FILE_RANGE_WRITE) where there is one, else nothing.
  void start_writeback() noexcept;
  // Closes the file, reporting a deferred write error.
  [[nodiscard]] FileResult<void> close();
  // The system's descriptor or handle, still owned here (for examining it, not for closing).
  NativeHandle native_handle() const { return fd_.get(); }

 private:
  explicit NewFile(ScopedFd fd) : fd_(std::move(fd)) {}
  ScopedFd fd_;
};

// Forces the bytes of an existing file to the disk. POSIX: open(O_RDONLY|O_NOFOLLOW) and fsync.
[[nodiscard]] FileResult<void> sync_file(const std::filesystem::path& path);

// Forces a directory's entries (names created, renamed or removed in it) to the disk.
// POSIX: open(O_RDONLY|O_DIRECTORY) and fsync. Windows has no equivalent and returns success.
[[nodiscard]] FileResult<void> sync_directory(const std::filesystem::path& path);

// Tests watch the directory syncs through this hook (called after each successful sync; empty for
// none). Not for product code.
using DirectorySyncObserver = void (*)(const std::filesystem::path& dir);
void set_directory_sync_observer(DirectorySyncObserver observer);

}  // namespace rz::platform
