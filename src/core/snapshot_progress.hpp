#pragma once
// Connects the package pipeline's progress reports to the status snapshot that the page polls.
#include "download/progress.hpp"
#include "ui/status_snapshot.hpp"

namespace rz::core {

class SnapshotProgress final : public download::ProgressSink {
 public:
  explicit SnapshotProgress(ui::SharedSnapshot& snapshot) : snapshot_(snapshot) {}

  // Publishes "checking", "downloading" with both counts, or "installing" (counts 0). Taking the
  // snapshot lock only to swap the record keeps this cheap enough for every downloaded chunk.
  void report(download::Phase phase, std::uint64_t done, std::uint64_t total) override;

 private:
  ui::SharedSnapshot& snapshot_;
};

}  // namespace rz::core
