#pragma once
// A hint for blocks of fresh memory of many megabytes that are about to be filled.
#include <cstddef>

namespace rz::platform {

// Blocks smaller than this gain nothing from the hint (no whole large page fits in them).
inline constexpr std::size_t kLargePageHintBytes = std::size_t{4} << 20;

// Asks the system to back the whole large pages inside [data, data + bytes) with large pages where
// it can, so that filling the block takes a few page faults instead of one for every 4 KiB (each a
// few microseconds: tens of milliseconds for tens of megabytes). Only a hint: the memory reads and
// writes as before, and nothing is reported. Linux: madvise(MADV_HUGEPAGE), which the system's
// transparent huge page setting may ignore. Windows: nothing (its large pages need a privilege that
// ordinary accounts do not hold).
void prefer_large_pages(void* data, std::size_t bytes) noexcept;

}  // namespace rz::platform
