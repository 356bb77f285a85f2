#pragma once
// How the package pipeline tells the rest of the launcher what it is doing. The pipeline knows only
// this interface; the launch controller connects it to the status snapshot.
#include <cstdint>

namespace rz::download {

enum class Phase {
  kChecking,     // a SHA-256 of an archive is being computed
  kDownloading,  // archive bytes arrive: done of total
  kInstalling,   // unpacking, verifying and installing the version directory
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Called on the pipeline's thread, after every downloaded chunk while downloading; it must not
  // block (hand the values over and return). `done` and `total` are 0 outside the download phase.
  virtual void report(Phase phase, std::uint64_t done, std::uint64_t total) = 0;
};

// Drops every report.
class NullProgress final : public ProgressSink {
 public:
  void report(Phase, std::uint64_t, std::uint64_t) override {}
};

}  // namespace rz::download
