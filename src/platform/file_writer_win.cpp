#include <windows.h>

#include <utility>

#include "platform/file_writer.hpp"
#include "platform/long_path.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

// A planted entry is removed and the open tried again; someone racing us on every try gets a failure.
constexpr int kOpenTries = 4;

HANDLE handle_of(const ScopedFd& fd) { return reinterpret_cast<HANDLE>(fd.get()); }

// The handle is not inheritable (no security attributes), so no child process gets it. A reparse
// point (symbolic link, junction) at the name is opened itself, never followed.
ScopedFd open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  const HANDLE h =
      ::CreateFileW(system_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return ScopedFd(h);
}

// A file we may write in place: a plain file with no other name and no reparse point.
bool is_plain_file(const ScopedFd& fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_of(fd), &info)) return false;
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (info.dwFileAttributes & not_plain) == 0 && info.nNumberOfLinks == 1;
}

}  // namespace

FileResult<FileWriter> FileWriter::open(const std::filesystem::path& path, WriteMode mode) {
  const DWORD access =
      (mode == WriteMode::kAppend ? FILE_APPEND_DATA : GENERIC_WRITE) | FILE_READ_ATTRIBUTES | DELETE;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    ScopedFd fd = open_handle(path, access, CREATE_NEW);
    if (!fd.is_valid() && ::GetLastError() == ERROR_FILE_EXISTS) {
      if (mode == WriteMode::kCreateNew) return file_error(ERROR_FILE_EXISTS);
      fd = open_handle(path, access, OPEN_EXISTING);
      if (!fd.is_valid() && ::GetLastError() == ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile
    }
    if (!fd.is_valid()) return last_file_error();
    if (!is_plain_file(fd)) {
      // A link or a second name of some other file: take the name away and start afresh.
      fd.reset();
      if (!::DeleteFileW(system_path(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return last_file_error();
      continue;
    }
    if (mode == WriteMode::kTruncate && !::SetEndOfFile(handle_of(fd))) return last_file_error();
    return FileWriter(std::move(fd));
  }
  return file_error(ERROR_FILE_EXISTS);
}

FileResult<void> FileWriter::write(std::string_view bytes) {
  if (!fd_.is_valid()) return file_error(ERROR_INVALID_HANDLE);
  if (!write_all(fd_.get(), std::as_bytes(std::span(bytes.data(), bytes.size())))) return last_file_error();
  return {};
}

FileResult<std::uint64_t> FileWriter::size() const {
  if (!fd_.is_valid()) return file_error(ERROR_INVALID_HANDLE);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(fd_), &size)) return last_file_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

FileResult<void> FileWriter::sync() {
  if (!fd_.is_valid()) return file_error(ERROR_INVALID_HANDLE);
  if (!::FlushFileBuffers(handle_of(fd_))) return last_file_error();
  return {};
}

FileResult<void> FileWriter::close() {
  if (!fd_.close()) return last_file_error();
  return {};
}

FileResult<void> write_new_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  if (!::DeleteFileW(system_path(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return last_file_error();
  return write_whole_file(path, WriteMode::kCreateNew, bytes);
}

}  // namespace rz::platform
