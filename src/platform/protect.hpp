#pragma once
// Protection of small secrets at rest so that only the same user on the same machine can read them.
//
// Windows: DPAPI in user scope (CryptProtectData / CryptUnprotectData with CRYPTPROTECT_UI_FORBIDDEN
// only, no description, entropy or prompt).
//
// POSIX: our own layer. A 32-byte per-user key is kept in <config home>/RZQuillmoth/protect.key (the
// folder 0700, the file 0600), outside the data directory, so a copied data directory cannot be opened
// without it. A blob is one format byte, a 24-byte random nonce and the secretbox
// (XChaCha20-Poly1305) of the data under that key. protect() creates the key when it is missing;
// unprotect() never does: a missing key, another key, a changed byte or an unknown format all fail.
//
// Failure codes (shared with Windows): "dpapi-len" when the input is 4 GiB or longer, "dpapi-protect"
// when protecting fails, "dpapi-unprotect" when unprotecting fails or yields no data.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "vocab/result.hpp"

namespace rz::platform {

inline constexpr std::string_view kProtectTooLong = "dpapi-len";
inline constexpr std::string_view kProtectFailed = "dpapi-protect";
inline constexpr std::string_view kUnprotectFailed = "dpapi-unprotect";
// Noticed, not a failure: the key file was readable or writable by others (restored from a backup,
// say) and was tightened to 0600 before use.
inline constexpr std::string_view kProtectKeyTightened = "protect-key-tightened";

// Where the layer's notices go (start-up points it at the launcher log); called on the thread that
// protects or unprotects. Empty: notices are dropped.
using ProtectNotice = std::function<void(std::string_view code)>;
void set_protect_notice(ProtectNotice notice);

// Where the POSIX layer keeps its key. Windows ignores it (DPAPI holds the user's keys itself).
struct ProtectScope {
  // The user's configuration folder; the key lives in config_home/RZQuillmoth/protect.key. Empty when
  // no such folder is known: then protect and unprotect fail.
  std::filesystem::path config_home;
};

// The current user's scope, read from the environment at each call: $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config. Tests point XDG_CONFIG_HOME at a temporary folder, or pass their
// own scope. Windows: an empty scope.
ProtectScope user_protect_scope();

// The key file of a scope (POSIX); empty when the scope has no folder.
std::filesystem::path protect_key_path(const ProtectScope& scope);

[[nodiscard]] Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data,
                                                        const ProtectScope& scope = user_protect_scope());
[[nodiscard]] Result<std::vector<std::uint8_t>> protect(std::string_view data,
                                                        const ProtectScope& scope = user_protect_scope());

[[nodiscard]] Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob,
                                                          const ProtectScope& scope = user_protect_scope());

}  // namespace rz::platform
