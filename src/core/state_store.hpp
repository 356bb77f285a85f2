#pragma once
// The launcher state ("state.json"): which installed version starts, which one ran before it, the
// highest one that ever reached the running state, the versions never to start again, the count of
// failed starts per version and of health time-outs in a row per version. Read once by the launch controller,
// written back after each change that must survive a crash.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "fs_ops/rename_with_retry.hpp"
#include "package/version.hpp"
#include "vocab/result.hpp"

namespace rz::core {

struct LauncherState {
  std::optional<package::VersionId> current;
  std::optional<package::VersionId> previous;
  std::optional<package::VersionId> highest_worked;
  std::vector<std::string> bad_versions;
  // Ordered by key bytes, which is also the order in which the file lists them.
  std::map<std::string, std::uint32_t> failed_starts;
  // Starts in a row that ended in a health time-out, per version name (cleared once it runs). A file
  // of an older launcher has none; the file leaves it out while it is empty.
  std::map<std::string, std::uint32_t> health_timeouts;

  friend bool operator==(const LauncherState&, const LauncherState&) = default;
};

namespace state_store {

// Reads `state_json`. A missing or unreadable file gives the default state. A file that is not a
// state (bad JSON, or a known field of the wrong type or range; unknown fields are ignored) is moved
// to "state.bad" beside it, replacing an older one, and the default state is used; an error of that
// move is ignored.
LauncherState load(const std::filesystem::path& state_json, Clock& clock = system_clock(),
                   const fs_ops::RenameOp& rename = {});

// The state as the file holds it: two-space indented JSON, the fields in a fixed order, failed_starts
// (and health_timeouts after it, only when it holds a name) in ascending byte order of the names. No
// line end after the closing brace.
std::string to_json_text(const LauncherState& state);

// Writes the state to a temporary file beside `state_json`, forces it to the disk, then renames it
// over `state_json` with rename_with_retry, so a crash leaves the old file or the new one. Fails with
// "install"; `state` is never changed.
[[nodiscard]] Status save(const LauncherState& state, const std::filesystem::path& state_json,
                          Clock& clock = system_clock(), const fs_ops::RenameOp& rename = {});

// Every field back to its default (the repair step).
void reset(LauncherState& state);

}  // namespace state_store
}  // namespace rz::core
