#include <windows.h>

#include <string>
#include <string_view>

#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/long_path.hpp"
#include "platform/process.hpp"
#include "platform/scoped_fd.hpp"

namespace rz::platform {
namespace {

// Takes the read-only attribute off, keeping the others.
void make_writable(const std::wstring& name, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  const DWORD others = attributes & ~FILE_ATTRIBUTE_READONLY;
  ::SetFileAttributesW(name.c_str(), others == 0 ? FILE_ATTRIBUTE_NORMAL : others);
}

// `name` in the \\?\ form, with its attributes as listed by its folder or read afresh.
void remove_entry(const std::wstring& name, DWORD attributes) {
  make_writable(name, attributes);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(name.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW((name + L"\\*").c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view child(entry.cFileName);
        if (child == L"." || child == L"..") continue;
        remove_entry(name + L'\\' + entry.cFileName, entry.dwFileAttributes);
      } while (::FindNextFileW(search, &entry));
      ::FindClose(search);
    }
  }
  // A junction or a folder link goes as a folder does, without what it points at.
  ::RemoveDirectoryW(name.c_str());
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) noexcept {
  try {
    const std::wstring name = system_path(path).native();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND;
    remove_entry(name, attributes);
    return ::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES;
  } catch (...) {  // no memory for a name
    return false;
  }
}

bool is_retryable_rename_error(int os_code) {
  return os_code == ERROR_ACCESS_DENIED || os_code == ERROR_SHARING_VIOLATION;
}

tl::unexpected<FileError> file_error(int os_code) {
  return tl::unexpected<FileError>(FileError{os_code, is_retryable_rename_error(os_code)});
}

tl::unexpected<FileError> last_file_error() { return file_error(static_cast<int>(::GetLastError())); }

FileResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(system_path(path).c_str(), &available, nullptr, nullptr))
    return last_file_error();
  return static_cast<std::uint64_t>(available.QuadPart);
}

FileResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return last_file_error();
  return {};
}

FileResult<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!::CreateHardLinkW(system_path(link).c_str(), system_path(target).c_str(), nullptr))
    return last_file_error();
  return {};
}

bool is_single_name_file(const std::filesystem::path& path) {
  // Attributes only, shared with everyone: looking must not get in the way of a writer.
  const ScopedFd file(::CreateFileW(
      system_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.is_valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.get()), &info)) return false;
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (info.dwFileAttributes & not_plain) == 0 && info.nNumberOfLinks == 1 &&
         ::GetFileType(reinterpret_cast<HANDLE>(file.get())) == FILE_TYPE_DISK;
}

// The launcher's own writer: a link planted at the name is taken away, never written through.
FileResult<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_private(path, bytes);
}

}  // namespace rz::platform
