/*
 * Drives one SnapshotProgress sink through three phases in a row and compares the whole JSON of
 * the shared snapshot after each report.
 */
#include <gtest/gtest.h>

#include "core/snapshot_progress.hpp"

namespace rz::core {
namespace {

TEST(SnapshotProgress, EachPhaseReplacesTheSnapshotWithItsStateAndCounts) {
  // The error snapshot comes first, so anything of it that survived the first report would break
  // the exact match.
  ui::SharedSnapshot snapshot(ui::error_snapshot("offline"));
  SnapshotProgress sink(snapshot);

  struct Case {
    download::Phase phase;
    // Installing is given 7 of 9 yet expects zeros; the downloading row is the one whose counts
    // reach the JSON.
    std::uint64_t done, total;
    const char* json;
  } cases[] = {
      {download::Phase::kChecking, 0, 0,
       R"({"state":"checking","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":null,"notice":null,"repair":false})"},
      {download::Phase::kDownloading, 1536, 10485760,
       R"({"state":"downloading","code":null,"seconds_left":0,"done_bytes":1536,"total_bytes":10485760,"reason":null,"notice":null,"repair":false})"},
      {download::Phase::kInstalling, 7, 9,
       R"({"state":"installing","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":null,"notice":null,"repair":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    sink.report(c.phase, c.done, c.total);
    EXPECT_EQ(ui::snapshot_json(snapshot.read()), c.json);
  }
}

}  // namespace
}  // namespace rz::core
