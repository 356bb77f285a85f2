#pragma once
// Append-only log files that stay small: once a file has reached kLogResetAtBytes, the next append
// first resets it to the single line kLogResetLine. The launcher log and the web app's output log
// follow this rule.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace rz {

// A file of this size or more is reset before the next append.
inline constexpr std::uintmax_t kLogResetAtBytes = 1'048'576;
inline constexpr std::string_view kLogResetLine = "log-rotated\n";

// Opens `file` for appending (creating it), resets it first when it has reached kLogResetAtBytes,
// writes `bytes` in one write and closes it again, so that other processes may read, move or delete
// the file at any time. False when anything failed; the caller loses those bytes and nothing else.
bool append_capped(const std::filesystem::path& file, std::string_view bytes) noexcept;

}  // namespace rz
