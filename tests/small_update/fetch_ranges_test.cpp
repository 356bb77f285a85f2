/*
 * Runs merge_spans over a table of half-open byte spans, where {0, 10} covers bytes 0 to 9. Each
 * row gives the spans, the gap limit, the held bytes and the budget, and the result must equal the
 * expected list exactly, in ascending order.
 */
#include "small_update/fetch_ranges.hpp"

#include <gtest/gtest.h>

namespace rz::small_update {
namespace {

TEST(MergeSpans, JoinsNeighboursWithinTheGapAndLeavesOutHeldBytes) {
  struct Case {
    const char* name;
    std::vector<ByteSpan> spans;
    std::uint64_t gap;
    std::vector<ByteSpan> held;
    std::vector<ByteSpan> expected;
    // Last and with a default, so rows about the other rules can leave it out and are bounded by
    // gap alone.
    std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
  };
  const Case cases[] = {
      {"unsorted, touching and overlapping", {{50, 60}, {0, 10}, {10, 20}, {15, 30}}, 0, {}, {{0, 30}, {50, 60}}},
      {"gap exactly the limit joins", {{0, 10}, {20, 30}}, 10, {}, {{0, 30}}},
      {"one byte more stays apart", {{0, 10}, {21, 30}}, 10, {}, {{0, 10}, {21, 30}}},
      {"held tail cuts and drops", {{0, 10}, {90, 110}, {120, 130}}, 0, {{100, 200}}, {{0, 10}, {90, 100}}},
      {"held middle splits", {{0, 100}}, 0, {{40, 60}}, {{0, 40}, {60, 100}}},
      {"empty spans dropped", {{5, 5}, {7, 9}}, 0, {}, {{7, 9}}},
      // Gaps of 5, 2 and 4 with room for 6 bytes: the 2 and then the 4 are bridged, the 5 is not.
      {"budget bridges the smallest gaps first", {{0, 10}, {15, 20}, {22, 30}, {34, 40}}, 10, {}, {{0, 10}, {15, 40}}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_spans(c.spans, c.gap, c.held, c.budget), c.expected);
  }
}

}  // namespace
}  // namespace rz::small_update
