#pragma once
// Writes a zip archive for the package tool: one Deflate entry per file, UTF-8 names, no directory
// entries, fixed timestamps so that the same files always give the same archive.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vocab/result.hpp"

namespace rz::pack {

class ZipWriter {
 public:
  // Starts a new archive at `path`, which must not exist yet. Nothing is on disk until close().
  [[nodiscard]] static Result<ZipWriter> create(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds the regular file `source` under `name` ("/"-separated), compressed with Deflate. The file is
  // read when the archive is closed. `executable` keeps the owner's execute bit in the entry's mode.
  [[nodiscard]] Status add_file(std::string_view name, const std::filesystem::path& source, bool executable);
  // Writes the archive; "zip-write" with the library's message as detail on failure.
  [[nodiscard]] Status close();

 private:
  struct Handle;
  explicit ZipWriter(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace rz::pack
