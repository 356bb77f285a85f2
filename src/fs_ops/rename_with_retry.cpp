#include "fs_ops/rename_with_retry.hpp"

#include <algorithm>
#include <cstdint>

namespace rz::fs_ops {
namespace {

constexpr std::uint64_t kWindowMs = 10'000;
constexpr std::uint64_t kFirstDelayMs = 50;
constexpr std::uint64_t kMaxDelayMs = 500;

}  // namespace

Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, Clock& clock,
                         const RenameOp& rename) {
  const Instant start = clock.now();
  std::uint64_t delay = kFirstDelayMs;
  for (;;) {
    const auto result = rename ? rename(from, to) : platform::rename_replace(from, to);
    if (result) return {};
    const platform::FileError& error = result.error();
    if (!error.retryable) return fail(kInstallFailed, from.string() + ": " + error.message());
    const std::uint64_t elapsed = elapsed_ms(start, clock);
    if (elapsed >= kWindowMs) return fail(kInstallFailed, from.string() + ": still busy: " + error.message());
    clock.sleep_for(Millis(static_cast<Millis::rep>(std::min(delay, kWindowMs - elapsed))));
    delay = std::min(delay * 2, kMaxDelayMs);
  }
}

}  // namespace rz::fs_ops
