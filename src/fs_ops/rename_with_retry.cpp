#include "fs_ops/rename_with_retry.hpp"

#include <algorithm>
#include <cstdint>

namespace rz::fs_ops {
Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, Clock& clock,
                         const RenameOp& rename) {
  const Instant start = clock.now();
  std::uint64_t delay = kRenameFirstDelayMs;
  for (;;) {
    const auto result = rename ? rename(from, to) : platform::rename_replace(from, to);
    if (result) return {};
    const platform::FileError& error = result.error();
    if (!error.retryable) return platform::fail_file(kInstallFailed, from.string(), error);
    const std::uint64_t elapsed = elapsed_ms(start, clock);
    if (elapsed >= kRenameRetryWindowMs)
      return platform::fail_file(kInstallFailed, from.string() + ": still busy", error);
    clock.sleep_for(Millis(static_cast<Millis::rep>(std::min(delay, kRenameRetryWindowMs - elapsed))));
    delay = std::min(delay * 2, kRenameMaxDelayMs);
  }
}

}  // namespace rz::fs_ops
