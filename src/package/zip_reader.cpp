#include "package/zip_reader.hpp"

#include <zip.h>

#include <string_view>

namespace rz::package {
namespace {

std::string error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

struct ZipReader::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }
};

struct ZipEntryStream::Impl {
  zip_file_t* file = nullptr;
  ~Impl() {
    if (file != nullptr) zip_fclose(file);
  }
};

ZipEntryStream::ZipEntryStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

Result<std::size_t> ZipEntryStream::read(std::span<std::uint8_t> out) {
  if (out.empty()) return std::size_t{0};
  const zip_int64_t n = zip_fread(impl_->file, out.data(), out.size());
  if (n < 0) return fail(kZipRead, zip_error_strerror(zip_file_get_error(impl_->file)));
  return static_cast<std::size_t>(n);
}

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& archive) {
  // The library takes UTF-8 names on every platform.
  const std::u8string name = archive.u8string();
  int code = 0;
  zip_t* handle = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &code);
  if (handle == nullptr) return fail(kZipOpen, error_text(code));
  auto impl = std::make_unique<Impl>();
  impl->archive = handle;
  if (zip_get_num_entries(handle, 0) < 0) return fail(kZipOpen, "no central directory");
  return ZipReader(std::move(impl));
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, index, ZIP_FL_ENC_RAW, &st) != 0) {
    return fail(kZipRead, zip_error_strerror(zip_get_error(impl_->archive)));
  }
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_NAME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_SIZE;
  if ((st.valid & kNeeded) != kNeeded || st.name == nullptr) return fail(kZipRead, "incomplete entry header");
  ZipEntryInfo info;
  info.name = st.name;
  info.method = st.comp_method;
  info.encrypted = st.encryption_method != ZIP_EM_NONE;
  info.declared_size = st.size;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(impl_->archive, index, 0, &opsys, &attributes) != 0) {
    return fail(kZipRead, zip_error_strerror(zip_get_error(impl_->archive)));
  }
  if (opsys == ZIP_OPSYS_UNIX) info.unix_mode = attributes >> 16;
  return info;
}

Result<ZipEntryStream> ZipReader::open_entry(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (file == nullptr) return fail(kZipRead, zip_error_strerror(zip_get_error(impl_->archive)));
  auto impl = std::make_unique<ZipEntryStream::Impl>();
  impl->file = file;
  return ZipEntryStream(std::move(impl));
}

}  // namespace rz::package
