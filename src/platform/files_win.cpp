#include <windows.h>

#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

tl::unexpected<FileError> last_error() {
  const auto code = static_cast<int>(::GetLastError());
  return tl::unexpected<FileError>(FileError{code, is_retryable_rename_error(code)});
}

}  // namespace

bool is_retryable_rename_error(int os_code) {
  return os_code == ERROR_ACCESS_DENIED || os_code == ERROR_SHARING_VIOLATION;
}

FileResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return last_error();
  return static_cast<std::uint64_t>(available.QuadPart);
}

FileResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

FileResult<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!::CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) return last_error();
  return {};
}

// The launcher's own writer: a link planted at the name is taken away, never written through.
FileResult<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_private(path, bytes);
}

}  // namespace rz::platform
