#pragma once
// Which bytes of the remote archive a piecewise update asks for: the spans of the entries it needs,
// neighbours joined into one request when the bytes between them cost less than another request.
#include <cstdint>
#include <limits>
#include <vector>

namespace rz::small_update {

// Bytes [first, end) of the archive.
struct ByteSpan {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  std::uint64_t size() const { return end - first; }
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// Takes the bytes in `held` (already at hand) out of `spans`, then sorts what is left and joins the
// spans that overlap or touch, and those at most `gap` bytes apart, smallest gaps first, as long as
// the bytes fetched in between add up to no more than `budget`. Empty spans are dropped.
std::vector<ByteSpan> merge_spans(std::vector<ByteSpan> spans, std::uint64_t gap,
                                  const std::vector<ByteSpan>& held = {},
                                  std::uint64_t budget = std::numeric_limits<std::uint64_t>::max());

// The sum of the spans' sizes.
std::uint64_t total_size(const std::vector<ByteSpan>& spans);

}  // namespace rz::small_update
