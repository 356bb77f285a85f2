#include "platform/file_writer.hpp"

// The parts of the file writer that only use its own methods, the same on every system.

namespace rz::platform {

FileResult<void> write_whole_file(const std::filesystem::path& path, WriteMode mode, std::string_view bytes) {
  auto writer = FileWriter::open(path, mode);
  if (!writer) return tl::unexpected(writer.error());
  if (auto written = writer->write(bytes); !written) return written;
  if (auto synced = writer->sync(); !synced) return synced;
  return writer->close();
}

FileResult<void> write_file_private(const std::filesystem::path& path, std::string_view bytes) {
  return write_whole_file(path, WriteMode::kTruncate, bytes);
}

}  // namespace rz::platform
