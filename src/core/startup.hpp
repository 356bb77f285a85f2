#pragma once
// The program's entry: one executable, three modes chosen by the first argument, and the launcher's
// start-up (one launcher per user, the status server, the first app window, the activation and
// uninstall watchers).
#include <span>
#include <string>
#include <string_view>

#include "base/build_config.hpp"
#include "base/data_dir.hpp"
#include "ui/window_control.hpp"

namespace rz::core {

enum class Mode { kLauncher, kWindow, kStopForUninstall };

inline constexpr std::string_view kStopArgument = "--stop-for-uninstall";

// Object names: the lock file is "launcher.lock" in the data directory; the events are sockets in the
// private event directory (platform/instance.hpp).
inline constexpr std::string_view kActivateEvent = "RZQuillmothActivate";
inline constexpr std::string_view kUninstallEvent = "RZQuillmothUninstall";

inline constexpr std::string_view kTextCannotRaise =
    "เปิดหน้าต่างเดิมไม่ได้ กรุณาปิด RZ Quillmoth จากตัวจัดการงาน แล้วเปิดใหม่";
inline constexpr std::string_view kTextCannotOpen = "เปิด RZ Quillmoth ไม่ได้ กรุณาปิดโปรแกรมแล้วลองอีกครั้ง";
inline constexpr std::string_view kTextWebviewMissing =
    "ไม่พบ Microsoft Edge WebView2 Runtime กรุณาติดตั้งแล้วเปิด RZ Quillmoth อีกครั้ง";
inline constexpr std::string_view kTextWindowFailed = "เปิดหน้าต่าง RZ Quillmoth ไม่ได้ กรุณาปิดโปรแกรมแล้วลองอีกครั้ง";

inline constexpr std::string_view kLogActivationEventFailed = "activation-event-failed";

// The configuration record start-up builds once and hands to the launch controller.
struct LauncherConfig {
  std::string service_origin;    // build-time HTTPS origin of the member service
  std::string launcher_version;  // "1.0.10" unless the build says otherwise
  DataPaths paths;
  build::PublicKey package_key{};
};

// The mode for argv[1], compared exactly; anything else or nothing is the launcher.
Mode select_mode(std::span<const std::string_view> args_after_program);

// The message box text for a failure of the first app window.
std::string_view first_window_failure_text(std::string_view failure_code);

// Runs the mode and returns the process exit code (0, or 1 when the window mode's loop returns).
int run_program(int argc, char** argv);

// The launcher: start-up, then the controller on this thread. Exit code 0.
int run_launcher();
// "--stop-for-uninstall": asks a running launcher to end and waits up to 10 s for it. Exit code 0.
int run_stop_for_uninstall();
// "--webapp-window": the app window process. Exit code 1 when its event loop returns.
int run_window_mode();

}  // namespace rz::core
