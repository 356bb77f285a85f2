#include "fs_ops/durable_file.hpp"

#include <system_error>

#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"

namespace rz::fs_ops {

Status replace_file_durably(const DurableReplace& replace, std::string_view bytes) {
  const auto remove_temp = [&] {
    std::error_code ignored;
    std::filesystem::remove(replace.temp, ignored);
  };
  if (auto written = platform::write_new_file_synced(replace.temp, bytes); !written) {
    remove_temp();
    return platform::fail_file(replace.failure_code, "write " + replace.temp.string(), written.error());
  }
  Status renamed;
  if (replace.rename) {
    renamed = replace.rename(replace.temp, replace.target);
  } else if (auto moved = platform::rename_replace(replace.temp, replace.target); !moved) {
    renamed =
        platform::fail_file(replace.failure_code, "rename to " + replace.target.string(), moved.error());
  }
  if (!renamed) {
    remove_temp();
    return renamed;
  }
  // The rename itself lives in the folder; without this a power cut can bring the old file back.
  const std::filesystem::path folder = replace.target.parent_path();
  if (auto synced = platform::sync_directory(folder); !synced) {
    return platform::fail_file(replace.failure_code, "sync " + folder.string(), synced.error());
  }
  return {};
}

}  // namespace rz::fs_ops
