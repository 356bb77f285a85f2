#include "core/snapshot_progress.hpp"

namespace rz::core {

void SnapshotProgress::report(download::Phase phase, std::uint64_t done, std::uint64_t total) {
  switch (phase) {
    case download::Phase::checking:
      ui::publish_checking(snapshot_);
      return;
    case download::Phase::downloading:
      ui::publish_downloading(snapshot_, done, total);
      return;
    case download::Phase::installing:
      ui::publish_installing(snapshot_);
      return;
  }
}

}  // namespace rz::core
