#pragma once
// The launch controller: the road from the first start to the app in the window, run on the main
// thread after start-up until the launcher is to end. It checks the device and pairs it, asks for the
// package offer and installs it, checks and starts the chosen version, installs a damaged version
// again from its own package, falls back to the previous one or offers a repair when starts fail,
// shows the app and watches it and the window, and publishes every step and failure on the status
// snapshot, waiting for the user's command where a failure needs one. Whenever it leaves the
// running state the window goes back to the status page first. Every piece it drives is injected
// (launch_pieces.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/log_sink.hpp"
#include "core/launch_pieces.hpp"

namespace rz::core {

// Reasons the controller itself publishes (beside the modules' failure codes, the service's "revoked"
// and "signed_out", and the pairing's reasons).
inline constexpr std::string_view kReasonWorkspace = "workspace";
inline constexpr std::string_view kReasonAccountCheck = "account-check";
inline constexpr std::string_view kReasonDamaged = "damaged";
inline constexpr std::string_view kReasonChanged = "changed";
inline constexpr std::string_view kReasonBackupFailed = "backup-failed";
// A damaged version could not be installed again from its own package, and no previous version can
// take over; Retry tries all of it again.
inline constexpr std::string_view kReasonRepairFailed = "repair-failed";

// Log events.
inline constexpr std::string_view kEventCheckStart = "check-start";
inline constexpr std::string_view kEventOfflineWait = "offline-wait";
inline constexpr std::string_view kEventWindowCrashed = "window-crashed";
inline constexpr std::string_view kEventWindowCrashLimit = "window-crash-limit";
inline constexpr std::string_view kEventWindowClosed = "window-closed";
inline constexpr std::string_view kEventExitClean = "exit-clean";
inline constexpr std::string_view kEventInstalled = "installed";
inline constexpr std::string_view kEventUpdateFallback = "update-fallback";
// A new version's start timed out: the previous one runs for this run, the new one is tried again
// at the next start.
inline constexpr std::string_view kEventTimeoutFallback = "update-timeout-fallback";
// A damaged version was installed again from its own package; or it could not be, and the previous
// version runs for this run.
inline constexpr std::string_view kEventRepaired = "repaired";
inline constexpr std::string_view kEventDamagedFallback = "damaged-fallback";
inline constexpr std::string_view kEventIntegrityOffline = "integrity-check-failed-offline";
// A command that named no prompt, or not the one shown, was dropped (once per prompt shown).
inline constexpr std::string_view kEventCommandDropped = "command-dropped";

// Timing.
inline constexpr Millis kCommandPoll{250};         // the longest a wait goes without looking around
inline constexpr Millis kOfflineRetry{15000};      // without the service's own retry hint
inline constexpr Millis kOfflineRetryFloor{1000};  // the shortest wait, whatever the hint says
inline constexpr Millis kWindowCrashWindow{60000};
inline constexpr int kWindowCrashLimit = 3;  // crashes within kWindowCrashWindow that end the run
inline constexpr std::uint32_t kFailedStartLimit = 3;
// Health time-outs in a row after which a new version is bad (an exit during its start is at once).
inline constexpr std::uint32_t kHealthTimeoutLimit = 2;

struct LaunchPieces {
  MemberService& service;
  Clock& clock;
  Installer& installer;
  InstalledFilesCheck& check;
  AppStarter& runner;
  LaunchWindow& window;
  StatusBoard& snapshot;
  UserCommands& commands;
  StateFile& state;
  Workspace& workspace;
  LogSink& log;
};

struct LaunchSettings {
  std::string launcher_version;
  std::string status_page_url;
};

// Runs the launch sequence to its end: the user closed the window, cancelled the pairing, was
// refused, or the window can no longer be shown. The app is stopped before it returns.
void run_launch_sequence(const LaunchPieces& pieces, const LaunchSettings& settings);

}  // namespace rz::core
