/*
 * Makes a folder, then examines what is there, since mkdir may have found an existing one: type
 * first, then owner, then mode.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/private_dir.hpp"

namespace rz::platform {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kNothingForOthers = 077;

}  // namespace

std::string private_folder_access_text() { return "0700"; }

PrivateDirOutcome make_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!dir.parent_path().empty() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  if (::mkdir(dir.c_str(), kPrivateDir) != 0 && errno != EEXIST) return PrivateDirOutcome::kFailed;
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return PrivateDirOutcome::kFailed;
  // This comes before the chmod, which root could otherwise apply to another user's folder.
  if (info.st_uid != ::geteuid()) return PrivateDirOutcome::kNotOurs;
  // The mask includes the setuid, setgid and sticky bits, so 02700 also leads to a chmod.
  if ((info.st_mode & 07777) != kPrivateDir && ::chmod(dir.c_str(), kPrivateDir) != 0) {
    return PrivateDirOutcome::kFailed;
  }
  return PrivateDirOutcome::kReady;
}

void make_new_files_private() { ::umask(kNothingForOthers); }

}  // namespace rz::platform
