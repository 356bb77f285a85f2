#pragma once
// The launcher session: everything start-up builds that lives for the whole run and that the launch
// controller is handed (the configuration, the log, the status handle, the window registry and the
// first window, the service client, the start instant).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/build_config.hpp"
#include "base/clock.hpp"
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
  std::unique_ptr<LauncherLog> log;
  std::string token;
  std::uint16_t port = 0;
  std::shared_ptr<ui::SharedSnapshot> snapshot;
  std::shared_ptr<ui::CommandSlot> commands;
  std::shared_ptr<ui::WindowRegistry> registry;
  ui::WindowLaunch window_launch;
  std::shared_ptr<ui::WindowRecord> first_window;
  std::unique_ptr<store::ServiceClient> service;
  std::shared_ptr<ShutdownActions> shutdown = std::make_shared<ShutdownActions>();
  Instant start{};
};

// Runs the launch controller over the session's real pieces; returns when the launcher is to end.
void run_session(LauncherSession& session);

}  // namespace rz::core
