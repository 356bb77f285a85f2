#include "core/snapshot_progress.hpp"

namespace rz::core {

void SnapshotProgress::report(download::Phase phase, std::uint64_t done, std::uint64_t total) {
  switch (phase) {
    case download::Phase::kChecking:
      ui::publish_checking(snapshot_);
      return;
    case download::Phase::kDownloading:
      ui::publish_downloading(snapshot_, done, total);
      return;
    case download::Phase::kInstalling:
      ui::publish_installing(snapshot_);
      return;
  }
}

}  // namespace rz::core
