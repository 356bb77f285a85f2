/*
 * Plans which byte ranges to request by interval arithmetic on half-open spans. Held bytes are cut
 * out first, the remainder is sorted and joined where it overlaps or touches, and then the
 * cheapest gaps are bridged within the budget. The result is sorted, without overlaps or empty
 * spans.
 */
#include "small_update/fetch_ranges.hpp"

#include <algorithm>

#include "base/saturating.hpp"

namespace rz::small_update {

namespace {

// `span` without the bytes of `held` (sorted by start), appended to `out`.
void subtract(ByteSpan span, const std::vector<ByteSpan>& held, std::vector<ByteSpan>& out) {
  // Taking 20..30 out of 10..50 emits 10..20 and goes on with 30..50. Emitting the left part at
  // once is right because held is sorted by start: no later held span can begin before this one.
  for (const ByteSpan& h : held) {
    if (span.first >= span.end) return;
    if (h.end <= span.first || h.first >= span.end) continue;
    if (h.first > span.first) out.push_back({span.first, h.first});
    span.first = std::max(span.first, h.end);
  }
  if (span.first < span.end) out.push_back(span);
}

}  // namespace

std::vector<ByteSpan> merge_spans(std::vector<ByteSpan> spans, std::uint64_t gap, const std::vector<ByteSpan>& held,
                                  std::uint64_t budget) {
  std::vector<ByteSpan> sorted_held = held;
  std::sort(sorted_held.begin(), sorted_held.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  std::vector<ByteSpan> left;
  for (const ByteSpan& s : spans) subtract(s, sorted_held, left);
  std::sort(left.begin(), left.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });

  std::vector<ByteSpan> joined;
  for (const ByteSpan& s : left) {
    if (!joined.empty() && s.first <= joined.back().end)
      joined.back().end = std::max(joined.back().end, s.end);
    else
      joined.push_back(s);
  }
  // The gaps worth bridging, smallest first, while the budget lasts.
  std::vector<std::size_t> order;
  for (std::size_t k = 1; k < joined.size(); ++k)
    if (joined[k].first - joined[k - 1].end <= gap) order.push_back(k);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return joined[a].first - joined[a - 1].end < joined[b].first - joined[b - 1].end;
  });
  std::vector<bool> bridge(joined.size(), false);
  std::uint64_t spent = 0;
  for (std::size_t k : order) {
    const std::uint64_t cost = joined[k].first - joined[k - 1].end;
    // spent never exceeds budget, so the subtraction cannot wrap. Stopping here loses nothing,
    // since the gaps that follow are at least as large.
    if (cost > budget - spent) break;
    spent += cost;
    bridge[k] = true;
  }
  std::vector<ByteSpan> merged;
  for (std::size_t k = 0; k < joined.size(); ++k) {
    // order starts at index 1, so bridge[0] stays false and merged has an element before back() is
    // used.
    if (bridge[k])
      merged.back().end = joined[k].end;
    else
      merged.push_back(joined[k]);
  }
  return merged;
}

std::uint64_t total_size(const std::vector<ByteSpan>& spans) {
  std::uint64_t sum = 0;
  // Overlapping spans are counted twice here.
  for (const ByteSpan& s : spans) sum = saturating_add(sum, s.size());
  return sum;
}

}  // namespace rz::small_update
