#pragma once
// The status snapshot (what the launcher tells the user it is doing) and the command slot (what the
// user asked for on the status page). Each lives behind its own lock, held only to swap or copy one
// record; no code holds both locks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vocab/result.hpp"

namespace rz::ui {

// State words the launcher publishes.
namespace states {
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kOpening = "opening";
inline constexpr std::string_view kRepairing = "repairing";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kError = "error";
}  // namespace states

// Reasons the pairing attempt shows while it runs (as the "error" state's reason): the service could
// not start an attempt, the code ran out, the member refused the device.
namespace reasons {
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kPairExpired = "pair-expired";
inline constexpr std::string_view kDeniedClose = "denied-close";
}  // namespace reasons

// One whole record; publishers replace it as a whole. Its JSON has the keys "state", "code",
// "seconds_left", "done_bytes", "total_bytes", "reason", "notice", "repair" in that order, and after
// them "sign_in" (true) only when the page offers sign-in and "prompt" only when it is not 0; an
// empty optional is null.
struct StatusSnapshot {
  std::string state{states::kStarting};
  std::optional<std::string> code;  // always empty in what the launcher publishes
  std::uint64_t seconds_left = 0;   // always 0 in what the launcher publishes
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> reason;  // failure code of the "error" state
  std::optional<std::string> notice;  // "launcher-old", "downgrade", "space"
  bool repair = false;                // the next Retry backs up the installed files first
  bool sign_in = false;               // the error page offers "sign in again" (the launcher takes it)
  // The id of the question this snapshot puts to the user (its buttons), new with each one the
  // launcher publishes; a command counts only when it names the id of the question being shown.
  // A snapshot that asks nothing (every state but "error" and "pending") carries 0, which no
  // question ever has, so a command that names 0 never counts.
  std::uint64_t prompt = 0;

  friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};

// State "starting", every string empty, every number 0, repair and sign_in false.
StatusSnapshot starting_snapshot();
// A snapshot of `state` with every other field empty, 0 or false.
StatusSnapshot state_snapshot(std::string_view state);
// An "error" snapshot with `reason`, and `repair` as given (sign_in false).
StatusSnapshot error_snapshot(std::string_view reason, bool repair = false);
// The package pipeline's progress: "downloading" with both byte counts (total 0: size unknown),
// "checking" and "installing" with both counts 0.
StatusSnapshot downloading_snapshot(std::uint64_t done_bytes, std::uint64_t total_bytes);
StatusSnapshot checking_snapshot();
StatusSnapshot installing_snapshot();

// Appends the snapshot's JSON to `out` (compact, keys in the order above, numbers as integers,
// "repair" and "sign_in" booleans; "sign_in" is left out when false, so that the answers for every
// other snapshot read as they always have). Returns false, leaving `out` unspecified, when a string is not
// valid UTF-8.
bool append_snapshot_json(const StatusSnapshot& snapshot, std::string& out);
// The JSON as one string, or "{}" when it cannot be written.
std::string snapshot_json(const StatusSnapshot& snapshot);

// The failure of parse_snapshot_json.
inline constexpr std::string_view kBadSnapshot = "bad-snapshot";

// Reads one snapshot JSON object (the preview tool's input). Every key is optional and falls back to
// the starting snapshot's value; unknown keys are ignored. Fails with kBadSnapshot when the text is
// not a JSON object or a known key has the wrong type.
[[nodiscard]] Result<StatusSnapshot> parse_snapshot_json(std::string_view text);

// The current snapshot under its lock. Shared by start-up, the controller, the pipeline's progress
// sink and the status server.
class SharedSnapshot {
 public:
  explicit SharedSnapshot(StatusSnapshot initial = starting_snapshot()) : snapshot_(std::move(initial)) {}

  // Replaces the whole record.
  void publish(StatusSnapshot snapshot);
  // A copy of the current record.
  StatusSnapshot read() const;
  // Appends the current record's JSON to `out` while holding the lock; false when it cannot be
  // written (see append_snapshot_json).
  bool append_json(std::string& out) const;

 private:
  mutable std::mutex mutex_;
  StatusSnapshot snapshot_;
};

// The pipeline's progress publications on a shared snapshot.
void publish_downloading(SharedSnapshot& target, std::uint64_t done_bytes, std::uint64_t total_bytes);
void publish_checking(SharedSnapshot& target);
void publish_installing(SharedSnapshot& target);

enum class UiCommand { kRetry, kSignIn, kCancel };

// A command as the page sent it, with the prompt id of the snapshot it answers (0: it named none).
struct SentCommand {
  UiCommand command = UiCommand::kRetry;
  std::uint64_t prompt = 0;

  friend bool operator==(const SentCommand&, const SentCommand&) = default;
  // The command alone, whatever prompt it named.
  friend bool operator==(const SentCommand& sent, UiCommand kind) { return sent.command == kind; }
};

// "retry", "sign-in", "cancel": the command's path word on the status server.
std::string_view command_word(UiCommand command);

// At most one command not yet taken; a new one overwrites it.
class CommandSlot {
 public:
  void store(UiCommand command, std::uint64_t prompt = 0);
  // Moves the command out, leaving the slot empty.
  std::optional<SentCommand> take_command();
  // Like take_command, but waits up to `limit` for a command to arrive; returns as soon as one is
  // stored (or at once when one is waiting), empty when the time ran out.
  std::optional<SentCommand> wait_command(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable stored_;
  std::optional<SentCommand> command_;
};

}  // namespace rz::ui
