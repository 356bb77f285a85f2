/*
 * Hands out one lasting secret per data directory. A stored one that unprotects and has the right
 * form is returned as it is; any other outcome of the load leads to a fresh one, returned only
 * once its protected form has replaced the file.
 */
#include "store/device_credential.hpp"

#include <optional>

#include "base/data_dir.hpp"
#include "base/hex.hpp"
#include "base/random_hex.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "fs_ops/durable_file.hpp"

namespace rz::store {
namespace {

// The stored secret, when device.dat holds a usable one.
std::optional<std::string> load_existing(const std::filesystem::path& device_dat,
                                         const platform::ProtectScope& scope) {
  const auto blob = read_whole_file(device_dat);
  if (!blob) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(blob->data());
  auto plain = platform::unprotect(std::span<const std::uint8_t>(data, blob->size()), scope);
  if (!plain) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (!valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_white_space(text);
  if (!is_device_secret(trimmed)) return std::nullopt;
  // Copied because `trimmed` only views the buffer owned by `plain`, which ends with this
  // function.
  return std::string(trimmed);
}

}  // namespace

bool is_device_secret(std::string_view text) { return is_lower_hex(text, 64); }

Result<std::string> load_or_create_device_secret(const std::filesystem::path& data_dir,
                                                 const platform::ProtectScope& scope) {
  const std::filesystem::path device_dat = data_paths(data_dir).device_dat;
  if (auto existing = load_existing(device_dat, scope)) return std::move(*existing);

  // 32 bytes give 64 digits, the length is_device_secret demands; with another count the next load
  // would reject the stored secret and make a new one.
  std::string secret = random_hex(32);
  auto blob = platform::protect(std::string_view(secret), scope);
  if (!blob) return fail(blob.error().code);

  // The error can be dropped: if the directory is still missing, the write below fails and is
  // reported.
  std::error_code ignored;
  std::filesystem::create_directories(device_dat.parent_path(), ignored);
  // Built on a copy, since replace_extension changes its path in place; staying in the same
  // directory lets the rename work.
  const std::filesystem::path tmp = std::filesystem::path(device_dat).replace_extension(".tmp");
  const std::string_view bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
  // A rename that is not on the disk yet may be undone by a power cut, and the paired secret with it.
  if (auto replaced = fs_ops::replace_file_durably({device_dat, tmp, kDeviceStore, {}}, bytes); !replaced)
    return fail(replaced.error());
  return secret;
}

std::string make_nonce() { return random_hex(16); }

}  // namespace rz::store
