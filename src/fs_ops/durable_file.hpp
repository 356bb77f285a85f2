#pragma once
// Replacing a whole small file so that a crash or a power cut at any moment leaves at its name either
// the old bytes or all of the new ones, never a torn or empty file: the new bytes go to a temporary
// name beside it and are forced to the disk, the temporary is renamed over the file, and the folder
// is forced to the disk so that the rename stays. The temporary is written by the launcher's own
// writer (platform/file_writer.hpp): whatever is planted at its name is removed, never written
// through, and the file is made afresh with mode 0600.
#include <filesystem>
#include <functional>
#include <string_view>

#include "vocab/result.hpp"

namespace rz::fs_ops {

// The rename step of a durable replace: renames `from` over `to` or fails with the caller's code.
using ReplaceRenameOp =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct DurableReplace {
  std::filesystem::path target;
  // The temporary name, in target's folder (a rename does not cross volumes).
  std::filesystem::path temp;
  // The code of every failure of the replace.
  std::string_view failure_code;
  // The rename over the target; empty means platform::rename_replace, tried once.
  ReplaceRenameOp rename;
};

// Writes `bytes` to replace.temp, forces them to the disk, renames the temporary over replace.target
// and forces their folder to the disk. A write or rename that fails removes the temporary again; each
// failure has replace.failure_code (the rename op's own failure as it is), its detail naming the step,
// the path and the system's error.
[[nodiscard]] Status replace_file_durably(const DurableReplace& replace, std::string_view bytes);

}  // namespace rz::fs_ops
