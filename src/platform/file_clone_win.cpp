#include "platform/file_clone.hpp"

namespace rz::platform {

// Block cloning on Windows (FSCTL_DUPLICATE_EXTENTS_TO_FILE) exists on ReFS only; until it is wired,
// callers copy the bytes, which every volume supports.
FileResult<CloneOutcome> clone_file(const std::filesystem::path&, const std::filesystem::path&) {
  return CloneOutcome::kUnsupported;
}

}  // namespace rz::platform
