#pragma once
// The launcher session: everything start-up builds that lives for the whole run and that the launch
// controller is handed (the configuration, the log, the status handle, the window registry and the
// first window, the service client, what to tell the user when no window can be shown).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/build_config.hpp"
#include "base/data_dir.hpp"
#include "core/launcher_log.hpp"
#include "store/service_client.hpp"
#include "ui/status_snapshot.hpp"
#include "ui/window_control.hpp"

namespace rz::core {

// The configuration record start-up builds once and hands to the launch controller.
struct LauncherConfig {
  std::string service_origin;    // build-time HTTPS origin of the member service
  std::string launcher_version;  // "1.0.10" unless the build says otherwise
  DataPaths paths;
  build::PublicKey package_key{};
  std::filesystem::path extra_ca_file;  // development and test builds only; empty in release builds
};

// What must happen before the process ends at once from another thread (the uninstall stop): the
// running app is stopped. The controller's pieces set and clear the action; the uninstall watcher
// runs it.
class ShutdownActions {
 public:
  void set(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
  }
  void clear() { set({}); }
  void run() {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      action.swap(action_);
    }
    if (action) action();
  }

 private:
  std::mutex mutex_;
  std::function<void()> action_;
};

struct LauncherSession {
  LauncherConfig config;
  std::shared_ptr<LauncherLog> log;
  // The status page address with its token, made once when the status server starts.
  std::string status_url;
  std::shared_ptr<ui::SharedSnapshot> snapshot;
  std::shared_ptr<ui::CommandSlot> commands;
  std::shared_ptr<ui::WindowRegistry> registry;
  ui::WindowLaunch window_launch;
  std::shared_ptr<ui::WindowRecord> first_window;
  std::unique_ptr<store::ServiceClient> service;
  std::shared_ptr<ShutdownActions> shutdown = std::make_shared<ShutdownActions>();
  // Tells the user that no app window can be shown, for a window failure code.
  std::function<void(std::string_view code)> tell_window_failure;
};

}  // namespace rz::core
