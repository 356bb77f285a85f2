#pragma once
// Copying a file by sharing its blocks (a reflink): the new file costs no space and no copying until
// either file is written. Only some file systems offer it; callers copy the bytes themselves when
// they cannot.
#include <filesystem>

#include "platform/files.hpp"

namespace rz::platform {

enum class CloneOutcome {
  kCloned,       // `to` now holds the bytes of `from`
  kUnsupported,  // the file system (or the pair of volumes) cannot share blocks; `to` was not left
};

// Creates `to` (it must not exist; a symbolic link at either name is refused) sharing the blocks of
// the regular file `from`. POSIX: open with O_NOFOLLOW|O_CLOEXEC, then ioctl(FICLONE) where the
// system has it. Windows: not offered yet (kUnsupported); block cloning there needs ReFS.
[[nodiscard]] FileResult<CloneOutcome> clone_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace rz::platform
