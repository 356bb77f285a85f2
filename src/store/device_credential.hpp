#pragma once
// The device secret: 64 lower-case hexadecimal digits made once from 32 random bytes, kept protected
// (platform/protect.hpp) in "device.dat" in the data directory, and sent in the body of every service
// request. It never goes to the log, the state file, the status snapshot or a failure's detail.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/protect.hpp"
#include "vocab/result.hpp"

namespace rz::store {

// A new secret could not be stored (writing device.tmp or renaming it over device.dat failed).
// Protection failures keep their own codes ("dpapi-len", "dpapi-protect").
inline constexpr std::string_view kDeviceStore = "device-store";

// Exactly 64 characters of "0123456789abcdef".
bool is_device_secret(std::string_view text);

// Reads and unprotects data_dir/device.dat; its text, trimmed of white space at both ends, is the
// secret when it has the form above. Anything else (no file, unreadable, not ours, not UTF-8, wrong
// form) is replaced by a new secret: protected, written to device.tmp and renamed over device.dat
// once. A failure to protect or store the new secret is returned, and the caller must stop without
// contacting the service.
[[nodiscard]] Result<std::string> load_or_create_device_secret(
    const std::filesystem::path& data_dir,
    const platform::ProtectScope& scope = platform::user_protect_scope());

// A fresh request nonce: 32 lower-case hexadecimal digits from 16 random bytes.
std::string make_nonce();

}  // namespace rz::store
