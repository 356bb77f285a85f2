#pragma once
// Renames that wait out another process holding the file: virus scanners, indexers and the app itself
// keep files open for a moment, which shows as "permission denied" or "sharing violation".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "platform/files.hpp"
#include "vocab/result.hpp"

namespace rz::fs_ops {

inline constexpr std::string_view kInstallFailed = "install";

// How long a retryable rename error is retried, and the sleeps between attempts: the first one,
// doubled each time up to the largest.
inline constexpr std::uint64_t kRenameRetryWindowMs = 10'000;
inline constexpr std::uint64_t kRenameFirstDelayMs = 50;
inline constexpr std::uint64_t kRenameMaxDelayMs = 500;

// The rename step, replaceable so that tests can produce retryable errors on demand.
using RenameOp = std::function<platform::FileResult<void>(const std::filesystem::path& from,
                                                          const std::filesystem::path& to)>;

// Renames `from` to `to`, replacing an existing file. A retryable error (see platform::FileError) is
// retried for kRenameRetryWindowMs from the first attempt, measured on `clock`, with the sleeps
// above, the last one cut to the time left. Any other error, or the window running out, fails with
// kInstallFailed (the detail names the system error). An empty `rename` means
// platform::rename_replace.
[[nodiscard]] Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                       Clock& clock = system_clock(), const RenameOp& rename = {});

}  // namespace rz::fs_ops
