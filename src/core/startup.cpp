#include "core/startup.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/build_config.hpp"
#include "base/data_dir.hpp"
#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "core/launch_adapters.hpp"
#include "core/launcher_log.hpp"
#include "fs_ops/durable_file.hpp"
#include "platform/dialog.hpp"
#include "platform/files.hpp"
#include "platform/instance.hpp"
#include "platform/process.hpp"
#include "platform/protect.hpp"
#include "store/service_client.hpp"
#include "ui/status_server.hpp"
#include "ui/status_snapshot.hpp"
#include "ui/toolkit.hpp"
#include "ui/window_control.hpp"
#include "ui/window_process.hpp"

namespace rz::core {
namespace {

using namespace std::chrono_literals;

constexpr int kActivationAttempts = 20;
constexpr auto kActivationRetry = 50ms;
constexpr auto kUninstallWait = 10000ms;

// A second start: ask the running launcher to bring its window forward.
int activate_running_launcher(const std::filesystem::path& event_dir) {
  for (int attempt = 0; attempt < kActivationAttempts; ++attempt) {
    switch (platform::signal_event(event_dir, kActivateEvent)) {
      case platform::SignalOutcome::kSignalled:
        return 0;
      case platform::SignalOutcome::kFailed:
        attempt = kActivationAttempts;  // an event that exists but cannot be set: give up now
        break;
      case platform::SignalOutcome::kNoSuchEvent:
        std::this_thread::sleep_for(kActivationRetry);
        break;
    }
  }
  platform::show_warning(ui::kWindowTitle, kTextCannotRaise);
  return 0;
}

// The status page address for a development tool that asked for it (0600: it holds the token).
void write_status_url_file(const EnvLookup& env, const std::string& url) {
  if (build::is_release_build()) return;
  const auto target = env(kDevStatusUrlFileVariable);
  if (!target || target->empty()) return;
  const std::filesystem::path path = path_from_utf8(*target);
  // Not through a narrow string: on Windows that would take the name out of UTF-8.
  std::filesystem::path temp = path;
  temp += ".tmp";
  // A tool that finds no file goes on waiting for one; nothing is logged or shown for it.
  [[maybe_unused]] auto replaced =
      fs_ops::replace_file_durably({path, temp, "status-url-file", {}}, url + "\n");
}

}  // namespace

Mode select_mode(std::span<const std::string_view> args_after_program) {
  if (args_after_program.empty()) return Mode::kLauncher;
  if (args_after_program[0] == ui::kWindowModeArgument) return Mode::kWindow;
  if (args_after_program[0] == kStopArgument) return Mode::kStopForUninstall;
  return Mode::kLauncher;
}

std::string_view first_window_failure_text(std::string_view failure_code) {
  return failure_code == ui::kWebviewMissing ? kTextWebviewMissing : kTextWindowFailed;
}

ServiceSettings service_settings(const EnvLookup& env) {
  ServiceSettings settings{std::string(build::service_origin()), std::string(build::service_ca_file()),
                           std::string(build::package_public_key_hex())};
  if (build::is_release_build()) return settings;
  if (auto origin = env(kDevServiceOriginVariable); origin && !origin->empty()) settings.origin = *origin;
  if (auto ca = env(kDevServiceCaVariable); ca && !ca->empty()) settings.extra_ca_file = *ca;
  if (auto key = env(kDevPackageKeyVariable); key && !key->empty()) settings.package_key_hex = *key;
  return settings;
}

namespace {

// The message box for a window failure code: start-up's own, and the one the controller shows when
// no window can be shown any more.
void tell_window_failure(std::string_view code) {
  platform::show_warning(ui::kWindowTitle, first_window_failure_text(code));
}

// One launcher per user: takes the lock (held until the process ends) and starts the uninstall
// watcher. Empty when this process is now the launcher; else the exit code to end with at once
// (a second start has asked the running launcher to bring its window forward).
std::optional<int> become_the_launcher(const DataPaths& paths, const std::filesystem::path& event_dir,
                                       const std::shared_ptr<ShutdownActions>& shutdown) {
  auto lock = platform::acquire_instance_lock(paths.launcher_lock);
  if (lock.outcome == platform::LockOutcome::kFailed) return 0;  // "lock-failed": quiet
  if (lock.outcome == platform::LockOutcome::kHeldElsewhere) return activate_running_launcher(event_dir);
  static platform::InstanceLock held;  // kept to the end of the process, like the mutex handle
  held = std::move(lock.lock);

  // The uninstall stop mode ends this process through this event.
  auto uninstall = platform::EventListener::create(event_dir, kUninstallEvent);
  if (!uninstall) {
    platform::show_warning(ui::kWindowTitle, kTextCannotOpen);
    return 0;
  }
  std::thread([listener = std::move(*uninstall), shutdown]() mutable {
    // No log exists yet; a failure goes to standard error, and the launcher ends as if asked to.
    bool end = true;
    run_thread_body(nullptr, kUninstallWatchFailed, [&] {
      if (!listener.wait()) {
        end = false;
        return;
      }
      shutdown->run();  // the app must not outlive the launcher
    });
    if (end) platform::exit_process_now(0);
  }).detach();
  return std::nullopt;
}

// The status server, with its token, snapshot and command slot, and the status page address. False
// when it cannot start (logged).
bool start_status_server(LauncherSession& run) {
  const std::string token = ui::make_launcher_token();
  auto listener = ui::bind_status_listener();
  if (!listener) {
    run.log->write(ui::kUiStartFailed);
    return false;
  }
  run.status_url = ui::status_page_url(listener->port, token);
  run.snapshot = std::make_shared<ui::SharedSnapshot>(ui::starting_snapshot());
  run.commands = std::make_shared<ui::CommandSlot>();
  if (!ui::start_status_server({std::move(*listener), token, run.snapshot, run.commands, run.log})) {
    run.log->write(ui::kUiStartFailed);
    return false;
  }
  return true;
}

// The activation watcher (a second start raises the newest window) and the first app window, on
// the status page. False when no window could be shown (logged, and told to the user).
bool open_first_window(LauncherSession& run, const std::filesystem::path& event_dir) {
  run.registry = std::make_shared<ui::WindowRegistry>();
  auto launch = ui::own_window_launch(run.config.service_origin);
  auto activate = platform::EventListener::create(event_dir, kActivateEvent);
  if (!activate) {
    run.log->write(kLogActivationEventFailed);
  } else if (launch) {
    std::thread([listener = std::move(*activate), registry = run.registry, launch = *launch,
                 log = run.log]() mutable {
      run_thread_body(log.get(), kActivationWatchFailed, [&] {
        while (listener.wait()) ui::activate_newest_window(*registry, launch);
      });
    }).detach();
  }

  Result<std::shared_ptr<ui::WindowRecord>> first = fail(ui::kWebappStart);
  if (launch && ui::is_allowed_url(run.status_url, launch->service_origin)) {
    first = ui::start_window(*launch, {run.status_url, std::nullopt, platform::current_process_id()});
  }
  if (first && !run.registry->add(*first)) first = fail(ui::kWebappStart);
  if (!first) {
    run.log->write(first.error().code);
    // The window message alone does not say why; where the cause is a missing display, whoever
    // started the launcher (a terminal, a service manager) and whoever reads the log learns it.
    if (const std::optional<std::string> problem = ui::toolkit_display_problem()) {
      run.log->write(ui::kNoDisplay);
      std::fprintf(stderr, "rz-quillmoth: %s\n", problem->c_str());
    }
    run.tell_window_failure(first.error().code);
    return false;
  }
  run.first_window = std::move(*first);
  run.window_launch = *launch;
  return true;
}

}  // namespace

int run_launcher() {
  LauncherSession run;
  run.tell_window_failure = tell_window_failure;
  const ServiceSettings service = service_settings();

  // The data directory and its folders (a failure to make folders is the controller's to report).
  auto root = resolve_data_directory();
  if (!root) return 0;
  const DataPaths paths = data_paths(*root);
  // A folder that another user owns is not used at all, not even for the log: its owner could swap
  // anything inside. The code goes to standard error instead.
  if (auto folders = create_data_folders(paths); !folders && folders.error().code == kDataDirNotOwned) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kDataDirNotOwned.size()), kDataDirNotOwned.data());
    return 0;
  }

  const auto event_dir = platform::event_directory(paths.root);
  if (auto ended = become_the_launcher(paths, event_dir, run.shutdown)) return *ended;

  // The package key, the log.
  auto key = build::decode_public_key(service.package_key_hex);
  if (!key) return 0;  // "bad-hex": quiet
  run.config = LauncherConfig{service.origin, std::string(build::launcher_version()), paths, *key,
                              path_from_utf8(service.extra_ca_file)};
  run.log = std::make_shared<LauncherLog>(paths.launcher_log);
  platform::set_protect_notice([log = run.log.get()](std::string_view code) { log->write(code); });

  if (!start_status_server(run)) return 0;
  if (!open_first_window(run, event_dir)) return 0;
  write_status_url_file(process_env, run.status_url);

  // The service client; the controller runs on this thread.
  run.service = std::make_unique<store::ServiceClient>(run.config.service_origin, run.config.extra_ca_file);
  run_session(run);
  run.registry->begin_shutdown();
  return 0;
}

int run_stop_for_uninstall() {
  auto root = resolve_data_directory();
  if (!root) return 0;
  const DataPaths paths = data_paths(*root);
  const auto event_dir = platform::event_directory(paths.root);
  if (platform::signal_event(event_dir, kUninstallEvent) == platform::SignalOutcome::kNoSuchEvent) return 0;
  // The lock frees when the launcher process has ended.
  platform::wait_for_instance_lock_free(paths.launcher_lock, kUninstallWait);
  return 0;
}

int run_window_mode() {
  ui::WindowProcessSetup setup;
  const ServiceSettings service = service_settings();
  setup.service_origin = service.origin;
  setup.extra_ca_file = service.extra_ca_file;
  setup.backend = ui::toolkit_backend();
  return ui::run_window_process(setup);
}

int run_program(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  switch (select_mode(args)) {
    case Mode::kWindow:
      return run_window_mode();
    case Mode::kStopForUninstall:
      return run_stop_for_uninstall();
    case Mode::kLauncher:
      break;
  }
  ui::install_toolkit_dialogs();
  return run_launcher();
}

}  // namespace rz::core
