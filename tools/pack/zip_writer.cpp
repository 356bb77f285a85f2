#include "zip_writer.hpp"

#include <zip.h>

#include <ctime>

namespace rz::pack {
namespace {

constexpr std::string_view kZipWrite = "zip-write";
// 1980-01-02 12:00 UTC: inside the DOS date range in every time zone.
constexpr std::time_t kEntryTime = 315662400;

std::string error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

struct ZipWriter::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive != nullptr) zip_discard(archive);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    std::string text = zip_error_strerror(&details);
    zip_error_fini(&details);
    return fail(kZipWrite, path.string() + ": " + text);
  }
  auto handle = std::make_unique<Handle>();
  handle->archive = archive;
  return ZipWriter(std::move(handle));
}

Status ZipWriter::add_file(std::string_view name, const std::filesystem::path& source, bool executable) {
  zip_t* archive = handle_->archive;
  zip_source_t* data = zip_source_file(archive, source.c_str(), 0, -1);
  if (data == nullptr) return fail(kZipWrite, source.string() + ": " + error_text(archive));
  const std::string entry_name(name);
  const zip_int64_t index = zip_file_add(archive, entry_name.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(data);
    return fail(kZipWrite, entry_name + ": " + error_text(archive));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  // A regular file (S_IFREG) with its permission bits, as Unix archivers record it.
  const zip_uint32_t mode = 0100000u | (executable ? 0755u : 0644u);
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 9) != 0 ||
      zip_file_set_mtime(archive, entry, kEntryTime, 0) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0) {
    return fail(kZipWrite, entry_name + ": " + error_text(archive));
  }
  return {};
}

Status ZipWriter::close() {
  if (zip_close(handle_->archive) != 0) {
    std::string text = error_text(handle_->archive);
    return fail(kZipWrite, text);  // the handle stays open; the destructor discards it
  }
  handle_->archive = nullptr;
  return {};
}

}  // namespace rz::pack
