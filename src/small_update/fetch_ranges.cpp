#include "small_update/fetch_ranges.hpp"

#include <algorithm>

#include "base/saturating.hpp"

namespace rz::small_update {

namespace {

// `span` without the bytes of `held` (sorted by start), appended to `out`.
void subtract(ByteSpan span, const std::vector<ByteSpan>& held, std::vector<ByteSpan>& out) {
  for (const ByteSpan& h : held) {
    if (span.first >= span.end) return;
    if (h.end <= span.first || h.first >= span.end) continue;
    if (h.first > span.first) out.push_back({span.first, h.first});
    span.first = std::max(span.first, h.end);
  }
  if (span.first < span.end) out.push_back(span);
}

}  // namespace

std::vector<ByteSpan> merge_spans(std::vector<ByteSpan> spans, std::uint64_t gap, const std::vector<ByteSpan>& held) {
  std::vector<ByteSpan> sorted_held = held;
  std::sort(sorted_held.begin(), sorted_held.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  std::vector<ByteSpan> left;
  for (const ByteSpan& s : spans) subtract(s, sorted_held, left);
  spans = std::move(left);
  std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  std::vector<ByteSpan> merged;
  for (const ByteSpan& s : spans) {
    if (!merged.empty() && s.first <= saturating_add(merged.back().end, gap)) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

std::uint64_t total_size(const std::vector<ByteSpan>& spans) {
  std::uint64_t sum = 0;
  for (const ByteSpan& s : spans) sum = saturating_add(sum, s.size());
  return sum;
}

}  // namespace rz::small_update
