#pragma once
// The program's entry: one executable, three modes chosen by the first argument, and the launcher's
// start-up (one launcher per user, the status server, the first app window, the activation and
// uninstall watchers).
#include <span>
#include <string>
#include <string_view>

#include "base/build_config.hpp"
#include "base/data_dir.hpp"
#include "core/session.hpp"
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

// Development and test builds only (never read by a release build): the service origin, its CA
// file and the package key of a development service, so that tests and the demo can run one built
// launcher against services of their own; and a file that receives the status page address.
inline constexpr const char* kDevServiceOriginVariable = "RZ_DEV_SERVICE_ORIGIN";
inline constexpr const char* kDevServiceCaVariable = "RZ_DEV_SERVICE_CA_FILE";
inline constexpr const char* kDevPackageKeyVariable = "RZ_DEV_PACKAGE_PUBLIC_KEY";
inline constexpr const char* kDevStatusUrlFileVariable = "RZ_DEV_STATUS_URL_FILE";

// The service settings of this run: the build's, or in a development build the overrides above.
struct ServiceSettings {
  std::string origin;
  std::string extra_ca_file;
  std::string package_key_hex;
};
ServiceSettings service_settings(const EnvLookup& env = process_env);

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
