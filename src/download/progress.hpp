#pragma once
// How the package pipeline tells the rest of the launcher what it is doing. The pipeline knows only
// this interface; the launch controller connects it to the status snapshot.
#include <cstdint>
#include <string_view>

namespace rz::download {

enum class Phase {
  checking,     // a SHA-256 of an archive is being computed
  downloading,  // archive bytes arrive: done of total
  installing,   // unpacking, verifying and installing the version directory
};

// "checking", "downloading", "installing": the status words of the snapshot.
std::string_view phase_name(Phase phase);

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
